/*
 * Checks how captions and fades through black become timed layers over the video, from single
 * numbers up to drawn pixels. The early tests cover the arithmetic: fade key frames, caption sizes
 * and positions, and caption timing. The later ones start from a small two-clip plan, build its
 * layer tree, prepare that for a 320x240 picture and composite it over plain grey at chosen times.
 * Layer order matters throughout: the black lies over the video and the captions lie over the
 * black. A plan's clips, starts and durations run in parallel, so a test that changes one has to
 * change the others.
 */
#include "render/overlay/overlays.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/graphics/layer_renderer.h"

namespace corvana {
namespace {

using render::CaptionSpec;
using render::OverlayPlan;

// Inputs are in seconds, while the expected key times are fractions of the total duration. The
// values are the opacity of the black layer: 1 hides the video, 0 shows it.
struct FadeCase {
  const char* name;
  std::vector<double> starts;
  double totalDuration;
  std::optional<double> transitionDuration;
  std::vector<double> keyTimes;
  std::vector<double> values;
};

TEST(OverlaysTest, FadeKeyFramesOfTheWorkedExamples) {
  // In the first row the half is the default 0.25 s. Over 10 s the black clears at 0.25 / 10 =
  // 0.025, starts to return at 4.75 / 10 = 0.475, is full at the cut (0.5) and is gone again at
  // 0.525.
  const FadeCase cases[] = {
      {"two clips of 5 s",
       {0, 5},
       10,
       std::nullopt,
       {0, 0.025, 0.475, 0.5, 0.525, 1},
       {1, 0, 0, 1, 0, 1}},
      {"three clips of 4 s, transition 1",
       {0, 4, 8},
       12,
       1.0,
       {0, 0.5 / 12, 3.5 / 12, 4.0 / 12, 4.5 / 12, 7.5 / 12, 8.0 / 12, 8.5 / 12, 1},
       {1, 0, 0, 1, 0, 0, 1, 0, 1}},
      // Halves longer than the clips: everything after the first clearing is
      // dropped or clamped to the end, so there is no visible fade at the cut.
      {"two clips of 4 s, transition 10", {0, 4}, 8, 10.0, {0, 0.625, 1}, {1, 0, 0}},
      // The key frame before the cut would not lie after the first clearing.
      {"short first clip",
       {0, 0.4},
       3,
       std::nullopt,
       {0, 0.25 / 3, 0.4 / 3, 0.65 / 3, 1},
       {1, 0, 1, 0, 1}},
      {"one clip", {0}, 3, std::nullopt, {0, 0.25 / 3, 1}, {1, 0, 1}},
  };
  for (const auto& c : cases) {
    const double half = render::fadeHalf(c.transitionDuration);
    const double span = render::fadeSpan(c.totalDuration);
    const auto frames = render::fadeKeyFrames(c.starts, half, span);
    // Stops the test on a size mismatch, because the loop below indexes both lists by the expected
    // count.
    ASSERT_EQ(frames.keyTimes.size(), c.keyTimes.size()) << c.name;
    for (std::size_t i = 0; i < c.keyTimes.size(); ++i) {
      EXPECT_NEAR(frames.keyTimes[i], c.keyTimes[i], 1e-12) << c.name << " key " << i;
    }
    // Exact comparison works here because the values are only 0 and 1, whereas the key times come
    // from divisions.
    EXPECT_EQ(frames.values, c.values) << c.name;
  }
}

// The half is the transition's duration divided by two, but at least 0.08 s, and 0.25 s when none
// is given. The span is at least 0.1 s, so a plan of zero length still gives push a usable
// divisor.
TEST(OverlaysTest, FadeHalfSpanAndPush) {
  EXPECT_EQ(render::fadeHalf(std::nullopt), 0.25);
  EXPECT_EQ(render::fadeHalf(1.0), 0.5);
  EXPECT_EQ(render::fadeHalf(0.1), 0.08);  // the minimum, not 0.05
  EXPECT_EQ(render::fadeHalf(0.0), 0.08);
  EXPECT_EQ(render::fadeHalf(30.0), 15);  // no upper limit
  EXPECT_EQ(render::fadeSpan(10), 10);
  EXPECT_EQ(render::fadeSpan(0.1), 0.1);
  EXPECT_EQ(render::fadeSpan(0.05), 0.1);
  EXPECT_EQ(render::fadeSpan(0), 0.1);

  // The arguments after the frames are the span, the value and the time in seconds. These calls
  // repeat the worked example of a 10 s transition between 4 s clips, with a few odd times added.
  // Key times must keep rising, so a late or repeated time is dropped and not sorted in. The
  // result opens with key 0 at value 1, which no call here adds.
  render::FadeKeyFrames frames;
  render::push(frames, 8, 0, 5);             // 0.625
  render::push(frames, 8, 0, -1);            // 0: not after 0.625
  render::push(frames, 8, 1, 4);             // 0.5: not after 0.625
  render::push(frames, 8, 0, 5.0008);        // within 0.0001 of 0.625
  render::push(frames, 8, 1, std::nan(""));  // counts as 0
  render::push(frames, 8, 0, 9);             // clamped to 1
  render::push(frames, 8, 1, 8);             // 1: not after 1
  EXPECT_EQ(frames.keyTimes, (std::vector<double>{0, 0.625, 1}));
  EXPECT_EQ(frames.values, (std::vector<double>{1, 0, 0}));
}

// Frames are measured from the bottom edge, so "top" has the large y. The margins are 5% of each
// side: 1920 * 0.05 = 96 and 1080 * 0.05 = 54, which leaves 972 of the width. Position names match
// in any letter case but are not trimmed, and an unknown name falls back to the bottom.
TEST(OverlaysTest, CaptionSizesAndPositions) {
  const graphics::Size portrait{1080, 1920};
  const double defaultHeight = 1920 * 0.055 * 2.6;  // 274.56
  const struct {
    std::optional<std::string> position;
    double y;
  } positions[] = {
      {std::nullopt, 96},
      {"bottom", 96},
      {"top", 1920 - defaultHeight - 96},
      {"Top", 1920 - defaultHeight - 96},
      {"CENTER", (1920 - defaultHeight) * 0.5},
      {"centre", 96},
      {"middle", 96},
      {" top", 96},
  };
  for (const auto& c : positions) {
    const auto g = render::captionGeometry(portrait, std::nullopt, c.position);
    EXPECT_NEAR(g.frame.y, c.y, 1e-9) << c.position.value_or("(absent)");
    EXPECT_NEAR(g.fontSize, 105.6, 1e-9);
    EXPECT_NEAR(g.frame.height, 274.56, 1e-9);
    EXPECT_NEAR(g.frame.x, 54, 1e-9);
    EXPECT_NEAR(g.frame.width, 972, 1e-9);
  }
  // The size is a fraction of the picture's height, held between 0.02 and 0.16. At 360 high, a
  // request for 0.5 becomes 0.16, a font size of 57.6.
  const struct {
    std::optional<double> textSize;
    double fraction;
  } sizes[] = {{std::nullopt, 0.055}, {0.5, 0.16}, {0.16, 0.16}, {0.1, 0.1},
               {0.001, 0.02},         {-1, 0.02},  {0.02, 0.02}};
  for (const auto& c : sizes) {
    EXPECT_EQ(render::captionSizeFraction(c.textSize), c.fraction) << c.textSize.value_or(-99);
    const auto g = render::captionGeometry({640, 360}, c.textSize, std::nullopt);
    EXPECT_NEAR(g.fontSize, 360 * c.fraction, 1e-9);
    EXPECT_NEAR(g.frame.height, 360 * c.fraction * 2.6, 1e-9);
  }
}

// Key times are fractions of the caption's own duration, so a 3 s caption takes 0.06 s to appear
// and as long to go. A start of 0 moves to 0.0001 and a duration under 0.05 s is raised to it. The
// last value, 0, is held after the end, which keeps the caption hidden.
TEST(OverlaysTest, CaptionAnimationFadesOverTwoPercentOfItsClip) {
  const auto first = render::captionAnimation(0, 0.03);
  EXPECT_EQ(first.beginTime, 0.0001);
  EXPECT_EQ(first.duration, 0.05);
  EXPECT_EQ(first.values, (std::vector<double>{0, 1, 1, 0}));
  EXPECT_EQ(first.keyTimes, (std::vector<double>{0, 0.02, 0.98, 1}));
  EXPECT_EQ(first.fillMode, graphics::FillMode::forwards);
  EXPECT_FALSE(first.removedOnCompletion);
  const auto later = render::captionAnimation(4.5, 3);
  EXPECT_EQ(later.beginTime, 4.5);
  EXPECT_EQ(later.duration, 3);
}

// The base plan that other tests alter: two clips of 2 s with the cut at 2 s, the first caption at
// the default bottom and the second at the top.
OverlayPlan twoClipPlan() {
  OverlayPlan plan;
  plan.renderSize = {320, 240};
  plan.clips = {CaptionSpec{"  HELLO\n", std::nullopt, std::nullopt, std::nullopt},
                CaptionSpec{"WORLD", "top", std::nullopt, true}};
  plan.starts = {0, 2};
  plan.durations = {2, 2};
  plan.totalDuration = 4;
  plan.isFade = true;
  plan.hasCaptions = true;
  return plan;
}

TEST(OverlaysTest, TreeHasVideoThenFadeThenCaptionsInClipOrder) {
  auto plan = twoClipPlan();
  // The blank caption goes in the middle so that a skipped clip would show up as shifted timing:
  // the last caption must still take the third start and duration, 3 and 1.
  plan.clips.insert(plan.clips.begin() + 1, CaptionSpec{" \n\t ", "top", 0.1, true});
  plan.starts = {0, 1.5, 3};
  plan.durations = {2, 1.5, 1};
  const auto tool = render::buildOverlayLayers(plan).value();
  ASSERT_TRUE(tool.parentLayer && tool.videoLayer);
  EXPECT_EQ(tool.parentLayer->frame, (graphics::Rect{0, 0, 320, 240}));
  const auto& layers = tool.parentLayer->sublayers;
  ASSERT_EQ(layers.size(), 4u);  // the clip of spaces has no caption
  EXPECT_EQ(layers[0], tool.videoLayer);
  EXPECT_EQ(layers[0]->frame, tool.parentLayer->frame);

  const auto& fade = *layers[1];
  EXPECT_EQ(fade.frame, tool.parentLayer->frame);
  EXPECT_EQ(fade.backgroundColor, graphics::Color::gray(0, 1));
  ASSERT_EQ(fade.animations.size(), 1u);
  EXPECT_EQ(fade.animations[0].first, "fade");
  EXPECT_EQ(fade.animations[0].second.beginTime, 0.0001);
  EXPECT_EQ(fade.animations[0].second.duration, 4);

  const struct {
    double y, begin, duration;
  } captions[] = {{12, 0.0001, 2}, {240 - 240 * 0.055 * 2.6 - 12, 3, 1}};
  for (int i = 0; i < 2; ++i) {
    const auto& layer = *layers[2 + i];
    EXPECT_NEAR(layer.frame.x, 16, 1e-9);
    EXPECT_NEAR(layer.frame.y, captions[i].y, 1e-9);
    EXPECT_EQ(layer.opacity, 0);
    EXPECT_EQ(layer.contentsScale, 2);
    ASSERT_TRUE(layer.contents);
    // Text is drawn at twice the layer's size to match contentsScale: 320 * 0.9 = 288 wide gives
    // 576 pixels, and 34.32 high gives 68.64, cut to 68.
    EXPECT_EQ(layer.contents->width, 576);
    EXPECT_EQ(layer.contents->height, static_cast<int>(2 * 240 * 0.055 * 2.6));
    ASSERT_EQ(layer.animations.size(), 1u);
    EXPECT_EQ(layer.animations[0].first, "visible");
    EXPECT_EQ(layer.animations[0].second.beginTime, captions[i].begin);
    EXPECT_EQ(layer.animations[0].second.duration, captions[i].duration);
  }
}

// The clips keep their texts here, so the flag alone is what leaves the captions out.
TEST(OverlaysTest, NoFadeAndNoCaptionsBuildOnlyTheVideoLayer) {
  auto plan = twoClipPlan();
  plan.isFade = false;
  plan.hasCaptions = false;
  const auto tool = render::buildOverlayLayers(plan).value();
  EXPECT_EQ(tool.parentLayer->sublayers.size(), 1u);
  EXPECT_TRUE(graphics::PreparedOverlay::prepare(tool, 320, 240).isEmpty());
}

// Composites the tree over a grey frame at `t`.
graphics::RgbaImage frameAt(const graphics::PreparedOverlay& overlay, double t) {
  graphics::RgbaImage frame(320, 240);
  for (std::size_t i = 0; i < frame.pixels.size(); i += 4) {
    frame.pixels[i] = frame.pixels[i + 1] = frame.pixels[i + 2] = 128;
    frame.pixels[i + 3] = 255;
  }
  // Draws in place, so each call starts from a new grey frame and one time cannot affect another.
  overlay.drawOver(frame.pixels.data(), static_cast<std::ptrdiff_t>(frame.stride()), t);
  return frame;
}

// The background is grey 128 and the fade can only darken it, so a red value above 230 can come
// only from caption text. The band's right and bottom edges are exclusive.
bool hasWhiteIn(const graphics::RgbaImage& frame, const graphics::PixelRect& band) {
  for (int y = band.top; y < band.bottom; ++y) {
    for (int x = band.left; x < band.right; ++x) {
      if (frame.pixel(x, y)[0] > 230) return true;
    }
  }
  return false;
}

TEST(OverlaysTest, CaptionsShowInTheirBandDuringTheirClipAndTheFadeGoesThroughBlack) {
  const auto plan = twoClipPlan();
  // One prepared overlay serves every time below, since the time is passed only when drawing.
  const auto overlay =
      graphics::PreparedOverlay::prepare(render::buildOverlayLayers(plan).value(), 320, 240);
  // Turns the frame, measured from the bottom, into pixel rows counted from the top, which is why
  // the picture's height is needed.
  const auto bottom = graphics::pixelRectOf(
      render::captionGeometry(plan.renderSize, std::nullopt, std::nullopt).frame, 240);
  const auto top = graphics::pixelRectOf(
      render::captionGeometry(plan.renderSize, std::nullopt, "top").frame, 240);
  const graphics::PixelRect middle{0, top.bottom + 1, 320, bottom.top - 1};

  // The start and the cut: black over everything (at the cut the first
  // clip's caption, which began 0.0001 s late, has a last trace left).
  for (double t : {0.0, 2.0}) {
    // At 2 s the first caption is at 1.9999 / 2 = 0.99995 of its run, so its opacity is 0.00005 /
    // 0.02 = 0.0025, under one level of white. That is why the limit is 1 and not 0.
    const auto frame = frameAt(overlay, t);
    for (std::size_t i = 0; i < frame.pixels.size(); i += 4) {
      ASSERT_LE(frame.pixels[i], 1) << t;
    }
  }
  const auto first = frameAt(overlay, 1);
  EXPECT_TRUE(hasWhiteIn(first, bottom));
  EXPECT_FALSE(hasWhiteIn(first, top));
  EXPECT_EQ(first.pixel(160, middle.top)[0], 128);  // clear mid-clip
  // Column 5 is level with the caption but left of its 16-pixel margin, so it must stay untouched.
  EXPECT_EQ(first.pixel(5, bottom.top + 5)[0], 128);

  const auto second = frameAt(overlay, 3);
  // The black is already partly back at 3 s, yet the text still passes 230 because captions are
  // drawn above the fade.
  EXPECT_TRUE(hasWhiteIn(second, top));
  EXPECT_FALSE(hasWhiteIn(second, bottom));
  EXPECT_FALSE(hasWhiteIn(second, middle));
  // After the last cut the black grows again toward the end: 3 s is 3/7 of
  // the way from clear (2.25 s) to black (4 s).
  EXPECT_NEAR(second.pixel(160, middle.top)[0], 128 * (1 - 0.75 / 1.75), 1.5);
}

TEST(OverlaysTest, OneClipWithoutFadeHasNoBlackStart) {
  OverlayPlan plan = twoClipPlan();
  plan.clips.resize(1);
  plan.starts = {0};
  plan.durations = {3};
  plan.totalDuration = 3;
  plan.isFade = false;  // "fade" with one clip is no fade
  const auto overlay =
      graphics::PreparedOverlay::prepare(render::buildOverlayLayers(plan).value(), 320, 240);
  // The centre lies above the bottom caption, so only a fade could change it. With one, it would
  // be fully black at 0 s and nearly so at 2.99 s.
  EXPECT_EQ(frameAt(overlay, 0).pixel(160, 120)[0], 128);
  EXPECT_EQ(frameAt(overlay, 2.99).pixel(160, 120)[0], 128);
}

}  // namespace
}  // namespace corvana
