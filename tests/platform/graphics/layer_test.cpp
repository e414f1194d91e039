/*
 * Checks layer opacity over time and the drawing of a layer tree onto RGBA frames. A `Tree`
 * supplies the video layer and its parent, `PreparedOverlay::prepare` readies the other layers for
 * a canvas size, and `drawOver` blends them into a frame at a given time. Layer frames count y
 * from the bottom while pixel rows count from the top, so the expected rows are flipped.
 */
#include "platform/graphics/layer.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/graphics/layer_renderer.h"

namespace corvana {
namespace {

using graphics::AnimationTool;
using graphics::Color;
using graphics::Layer;
using graphics::OpacityAnimation;
using graphics::PreparedOverlay;
using graphics::RgbaImage;

TEST(LayerTest, OpacityFollowsKeyFramesFromTheBeginTimeAndHoldsTheLastValue) {
  Layer layer;
  layer.opacity = 0.3;
  OpacityAnimation animation;
  animation.values = {0, 1, 1, 0.5};
  animation.keyTimes = {0, 0.02, 0.98, 1};
  animation.beginTime = 2;
  animation.duration = 10;
  layer.addAnimation(animation, "visible");
  const struct {
    double t, opacity;
  } cases[] = {
      {0, 0.3},     {1.999, 0.3}, {2, 0},     {2.1, 0.5},          {2.2, 1}, {7, 1}, {11.8, 1},
      {11.9, 0.75}, {12, 0.5},    {100, 0.5}, {std::nan(""), 0.3},
  };
  // Key times are fractions of the duration. At 2.1 the fraction is 0.1 / 10 = 0.01, halfway to
  // the key at 0.02, hence 0.5; at 11.9 it is 0.99, halfway from 1 down to 0.5, hence 0.75. Before
  // the begin time, and for a NaN time, the layer's own 0.3 applies.
  for (const auto& c : cases) EXPECT_NEAR(layer.presentationOpacity(c.t), c.opacity, 1e-9) << c.t;

  // Removed on completion: back to the layer's own opacity at the end.
  animation.removedOnCompletion = true;
  layer.addAnimation(animation, "visible");
  ASSERT_EQ(layer.animations.size(), 1u);  // the same key replaces
  EXPECT_NEAR(layer.presentationOpacity(11.9), 0.75, 1e-9);
  EXPECT_NEAR(layer.presentationOpacity(12), 0.3, 1e-9);
}

TEST(LayerTest, KeyTimesBeforeTheFirstAndAfterTheLastHoldTheirValues) {
  OpacityAnimation animation;
  animation.values = {1, 0};
  animation.keyTimes = {0.5, 0.75};
  animation.duration = 4;
  EXPECT_EQ(*animation.valueAt(1), 1);
  // 2.5 / 4 = 0.625, halfway between the keys at 0.5 and 0.75. A time before the beginning has no
  // value at all, unlike one before the first key.
  EXPECT_EQ(*animation.valueAt(2.5), 0.5);
  EXPECT_EQ(*animation.valueAt(3.5), 0);
  EXPECT_FALSE(animation.valueAt(-1));
}

// An opaque canvas of one colour, rows from the top.
RgbaImage canvas(int width, int height, std::uint8_t grey) {
  RgbaImage image(width, height);
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    image.pixels[i] = image.pixels[i + 1] = image.pixels[i + 2] = grey;
    image.pixels[i + 3] = 255;
  }
  return image;
}

struct Tree {
  std::shared_ptr<Layer> parent = std::make_shared<Layer>();
  std::shared_ptr<Layer> video = std::make_shared<Layer>();
  Tree(double width, double height) {
    parent->frame = {0, 0, width, height};
    video->frame = parent->frame;
    // The video goes in first, so layers from `add` come later in the parent and draw above it.
    parent->addSublayer(video);
  }
  std::shared_ptr<Layer> add(graphics::Rect frame) {
    auto layer = std::make_shared<Layer>();
    layer->frame = frame;
    parent->addSublayer(layer);
    return layer;
  }
  AnimationTool tool() const { return {video, parent}; }
};

void draw(const PreparedOverlay& overlay, RgbaImage& frame, double t) {
  overlay.drawOver(frame.pixels.data(), static_cast<std::ptrdiff_t>(frame.stride()), t);
}

TEST(LayerRendererTest, FramesAreMeasuredFromTheBottomLeftAndRoundedToPixels) {
  Tree tree(100, 80);
  // The left edge 10.4 rounds to 10 and the right edge 40.4 to 40; the top edge 20 + 39.6 = 59.6
  // rounds to 60.
  tree.add({10.4, 20, 30, 39.6})->backgroundColor = Color{1, 0, 0, 1};
  const auto overlay = PreparedOverlay::prepare(tree.tool(), 100, 80);
  EXPECT_EQ(overlay.videoRect(), (graphics::PixelRect{0, 0, 100, 80}));
  auto frame = canvas(100, 80, 50);
  draw(overlay, frame, 0);
  // x 10..40, y 20..60 from the bottom: rows 20 to 59 from the top.
  auto red = [&](int x, int y) {
    const auto* p = frame.pixel(x, y);
    return p[0] == 255 && p[1] == 0 && p[2] == 0 && p[3] == 255;
  };
  EXPECT_TRUE(red(10, 20));
  EXPECT_TRUE(red(39, 59));
  EXPECT_FALSE(red(9, 20));
  EXPECT_FALSE(red(40, 20));
  EXPECT_FALSE(red(10, 19));
  EXPECT_FALSE(red(10, 60));
  EXPECT_EQ(frame.pixel(0, 79)[0], 50);  // the rest untouched
}

TEST(LayerRendererTest, ContentsOfScaleTwoAreAveragedDownToTheFrame) {
  // 4 x 4 pixels for a 2 x 2 frame: a 1-pixel black and white checker in the
  // top half, a 2 x 2 block of blue and one of transparent in the bottom half.
  RgbaImage contents(4, 4);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) {
      // Any 2 x 2 block of this checker holds two pixels of 0 and two of 255, so it averages to
      // 127.5, whichever way that rounds.
      const std::uint8_t v = (x + y) % 2 ? 255 : 0;
      std::uint8_t* p = contents.pixel(x, y);
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    }
  }
  for (int y = 2; y < 4; ++y) {
    // The right half is left as constructed, and the canvas's 200 must show through there.
    for (int x = 0; x < 2; ++x) contents.pixel(x, y)[2] = contents.pixel(x, y)[3] = 255;
  }
  Tree tree(10, 10);
  auto layer = tree.add({3, 0, 2, 2});
  layer->contents = std::make_shared<const RgbaImage>(contents);
  layer->contentsScale = 2;
  const auto overlay = PreparedOverlay::prepare(tree.tool(), 10, 10);
  auto frame = canvas(10, 10, 200);
  draw(overlay, frame, 0);
  // The layer covers rows 8 and 9, columns 3 and 4.
  for (int x : {3, 4}) {
    const auto* p = frame.pixel(x, 8);
    EXPECT_NEAR(p[0], 128, 1);
    EXPECT_NEAR(p[2], 128, 1);
  }
  const auto* blue = frame.pixel(3, 9);
  EXPECT_EQ(blue[0], 0);
  EXPECT_EQ(blue[2], 255);
  const auto* clear = frame.pixel(4, 9);
  EXPECT_EQ(clear[0], 200);
  EXPECT_EQ(clear[2], 200);
}

TEST(LayerRendererTest, OpacityScalesTheLayerAndLaterLayersDrawOnTop) {
  Tree tree(4, 4);
  auto black = tree.add({0, 0, 4, 4});
  black->backgroundColor = Color::gray(0, 1);
  OpacityAnimation fade;
  fade.values = {1, 0};
  fade.keyTimes = {0, 1};
  fade.duration = 2;
  black->addAnimation(fade, "fade");
  auto white = tree.add({0, 0, 1, 1});
  white->backgroundColor = Color::gray(1, 1);
  white->opacity = 0;
  const auto overlay = PreparedOverlay::prepare(tree.tool(), 4, 4);
  const struct {
    double t;
    int grey;
  } cases[] = {{0, 0}, {0.5, 25}, {1, 50}, {2, 100}};
  // The fade runs from 1 to 0 over two seconds. At 0.5 the black layer has opacity 0.75, which
  // leaves 100 * 0.25 = 25 of the canvas.
  for (const auto& c : cases) {
    auto frame = canvas(4, 4, 100);
    draw(overlay, frame, c.t);
    EXPECT_NEAR(frame.pixel(1, 1)[0], c.grey, 1) << c.t;
    EXPECT_NEAR(frame.pixel(0, 3)[0], c.grey, 1) << "opacity 0 shows nothing";
  }
  // The overlay was prepared while this opacity was 0. Drawing it again shows white, so opacity is
  // read at draw time and a layer hidden during preparation must not be dropped.
  white->opacity = 1;
  auto frame = canvas(4, 4, 100);
  draw(overlay, frame, 0);
  EXPECT_EQ(frame.pixel(0, 3)[0], 255);
  EXPECT_EQ(frame.pixel(1, 3)[0], 0);
}

TEST(LayerRendererTest, LayersOffTheCanvasAreClippedAndATreeOfVideoAloneIsEmpty) {
  Tree bare(20, 20);
  EXPECT_TRUE(PreparedOverlay::prepare(bare.tool(), 20, 20).isEmpty());

  Tree tree(20, 20);
  RgbaImage contents(40, 40);
  for (std::size_t i = 0; i < contents.pixels.size(); i += 4)
    contents.pixels[i + 1] = contents.pixels[i + 3] = 255;
  // Covers columns -5 to 14 and, with its bottom edge at 15, rows -15 to 4 from the top. After
  // clipping, (14, 4) is the last covered pixel, and its neighbours to the right and below stay
  // black.
  auto layer = tree.add({-5, 15, 20, 20});
  layer->contents = std::make_shared<const RgbaImage>(contents);
  const auto overlay = PreparedOverlay::prepare(tree.tool(), 20, 20);
  auto frame = canvas(20, 20, 0);
  draw(overlay, frame, 0);
  EXPECT_EQ(frame.pixel(0, 0)[1], 255);
  EXPECT_EQ(frame.pixel(14, 4)[1], 255);
  EXPECT_EQ(frame.pixel(15, 4)[1], 0);
  EXPECT_EQ(frame.pixel(0, 5)[1], 0);
}

}  // namespace
}  // namespace corvana
