/*
 * Checks the arithmetic that places a clip in the output frame. videoSize gives a clip's size as
 * displayed, targetSize the size of the frame, and fillTransform the scale and centring offset
 * that make one cover the other; clipTransform joins that with the clip's stored orientation. The
 * numbers for fillTransform are fixed first, and clipTransform is then compared with it for
 * upright clips and judged by where points land for turned ones.
 */
#include "render/render_geometry.h"

#include <gtest/gtest.h>

#include <limits>

namespace corvana::render {
namespace {

using graphics::AffineTransform;
using graphics::Point;
using graphics::Size;

// NaN fails every ordered comparison, so a check such as width <= 0 alone would let it through as
// a usable size.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Maps (x, y) to (1080 - y, x): the stored top left corner goes to (1080, 0), the top right of the
// upright picture. Without the 1080 the picture would lie at negative x.
const AffineTransform kQuarterTurn{0, 1, -1, 0, 1080, 0};  // a 1920 x 1080 phone recording

struct FillCase {
  Size source;
  Size target;
  double s, tx, ty;
};

// The larger of the two side ratios is the scale. For 640 x 480 into 1920 x 1080 that is 3 rather
// than 2.25: the height becomes 1440, and the 360 too many are split evenly, so ty is -180.
TEST(FillTransformTest, ScalesToCoverAndCentres) {
  const FillCase cases[] = {
      {{1920, 1080}, {1920, 1080}, 1, 0, 0},
      {{3840, 2160}, {1920, 1080}, 0.5, 0, 0},
      {{640, 480}, {1920, 1080}, 3, 0, -180},
      {{1920, 1080}, {1080, 1080}, 1, -420, 0},
      {{1280, 720}, {1080, 1920}, 1920.0 / 720, -3500.0 / 3, 0},
      {{1080, 1920}, {1920, 1080}, 1920.0 / 1080, 0, -3500.0 / 3},
  };
  for (const auto& c : cases) {
    const AffineTransform t = fillTransform(c.source, c.target);
    const auto label = std::to_string(c.source.width) + "x" + std::to_string(c.source.height) +
                       " -> " + std::to_string(c.target.width);
    EXPECT_DOUBLE_EQ(t.a, c.s) << label;
    EXPECT_DOUBLE_EQ(t.d, c.s) << label;
    EXPECT_EQ(t.b, 0) << label;
    EXPECT_EQ(t.c, 0) << label;
    EXPECT_NEAR(t.tx, c.tx, 1e-9) << label;
    EXPECT_NEAR(t.ty, c.ty, 1e-9) << label;
  }
}

// A zero, negative or NaN side gives no usable ratio, so the picture is left as it is rather than
// scaled to infinity or mirrored.
TEST(FillTransformTest, EqualSizesAndUnusableSourcesGiveTheIdentity) {
  EXPECT_EQ(fillTransform({1920, 1080}, {1920, 1080}), AffineTransform::identity());
  EXPECT_EQ(fillTransform({1279.5, 719}, {1279.5, 719}), AffineTransform::identity());
  const Size unusable[] = {{0, 0}, {-1920, 1080}, {1920, 0}, {kNaN, 1080}, {1920, kNaN}};
  for (const Size& source : unusable) {
    EXPECT_EQ(fillTransform(source, {1080, 1920}), AffineTransform::identity());
  }
}

struct TargetCase {
  std::optional<std::string> aspect;
  Size expected;
};

TEST(TargetSizeTest, FixedSizesOnlyForTheThreeNames) {
  // A fractional size that equals none of the fixed ones, so both a wrong match and any rounding
  // would show.
  const Size natural{1279.5, 719};
  const TargetCase cases[] = {
      {"16:9", {1920, 1080}},  {"9:16", {1080, 1920}}, {"1:1", {1080, 1080}},
      {std::nullopt, natural}, {"original", natural},  {"ORIGINAL", natural},
      {" 16:9", natural},      {"16:9 ", natural},     {"16 : 9", natural},
      {"4:3", natural},        {"square", natural},    {"", natural},
  };
  for (const auto& c : cases) {
    const Size s = targetSize(c.aspect, natural);
    EXPECT_EQ(s.width, c.expected.width) << c.aspect.value_or("(absent)");
    EXPECT_EQ(s.height, c.expected.height) << c.aspect.value_or("(absent)");
  }
  const Size small = targetSize("16:9", {640, 480});
  EXPECT_EQ(small.width, 1920);
  EXPECT_EQ(small.height, 1080);
}

struct VideoSizeCase {
  const char* name;
  std::vector<VideoTrackShape> tracks;
  std::optional<Size> expected;
};

// The quarter turn carries the size 1920 x 1080 to (-1080, 1920); its offset plays no part and the
// sign is dropped, leaving 1080 x 1920.
TEST(VideoSizeTest, MeasuresTheFirstUsableTrackAsDisplayed) {
  const VideoSizeCase cases[] = {
      {"upright", {{{1920, 1080}, {}}}, Size{1920, 1080}},
      {"quarter turn drops the sign", {{{1920, 1080}, kQuarterTurn}}, Size{1080, 1920}},
      {"half turn", {{{640, 480}, {-1, 0, 0, -1, 640, 480}}}, Size{640, 480}},
      {"zero first track", {{{0, 0}, {}}, {{1280, 720}, {}}}, Size{1280, 720}},
      {"zero height", {{{1920, 0}, {}}, {{640, 480}, kQuarterTurn}}, Size{480, 640}},
      {"not a number", {{{kNaN, 1080}, {}}, {{320, 240}, {}}}, Size{320, 240}},
      {"first usable wins", {{{320, 240}, {}}, {{1920, 1080}, {}}}, Size{320, 240}},
      {"fractional passes", {{{1279.5, 719}, {}}}, Size{1279.5, 719}},
      {"no usable track", {{{0, 0}, {}}, {{0, 0}, kQuarterTurn}}, std::nullopt},
      {"no track", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto size = videoSize(c.tracks);
    ASSERT_EQ(size.has_value(), c.expected.has_value()) << c.name;
    if (!size) continue;
    EXPECT_EQ(size->width, c.expected->width) << c.name;
    EXPECT_EQ(size->height, c.expected->height) << c.name;
  }
}

TEST(ClipTransformTest, AnUprightClipGetsExactlyTheFillTransform) {
  const Size renders[] = {{1920, 1080}, {1080, 1920}, {1080, 1080}, {1279.5, 719}};
  const Size sources[] = {{1920, 1080}, {640, 480}, {3840, 2160}, {1279.5, 719}};
  for (const Size& render : renders) {
    for (const Size& source : sources) {
      EXPECT_EQ(clipTransform(source, AffineTransform::identity(), render),
                fillTransform(source, render));
    }
  }
}

TEST(ClipTransformTest, ATurnedClipIsDrawnUprightAndFillsTheFrame) {
  // A phone recording: 1920 x 1080 stored, shown 1080 x 1920.
  const Size natural{1920, 1080};
  struct Case {
    Size render;
    Point topLeft;  // where the stored frame's corners land, displayed upright
    Point bottomRight;
  };
  // In the last case the upright 1080 x 1920 picture is scaled by 1920 / 1080 to a height of
  // 3413.33, which is 2333.33 too tall, so 3500 / 3 is cut off at each end.
  const Case cases[] = {
      {{1080, 1920}, {1080, 0}, {0, 1920}},                         // same shape: only turned
      {{540, 960}, {540, 0}, {0, 960}},                             // scaled down
      {{1920, 1080}, {1920, -3500.0 / 3}, {0, 1080 + 3500.0 / 3}},  // cropped top and bottom
  };
  for (const auto& c : cases) {
    const AffineTransform t = clipTransform(natural, kQuarterTurn, c.render);
    const Point topLeft = graphics::apply(t, Point{0, 0});
    const Point bottomRight = graphics::apply(t, Point{natural.width, natural.height});
    EXPECT_NEAR(topLeft.x, c.topLeft.x, 1e-9);
    EXPECT_NEAR(topLeft.y, c.topLeft.y, 1e-9);
    EXPECT_NEAR(bottomRight.x, c.bottomRight.x, 1e-9);
    EXPECT_NEAR(bottomRight.y, c.bottomRight.y, 1e-9);
    const Point centre = graphics::apply(t, Point{960, 540});
    EXPECT_NEAR(centre.x, c.render.width / 2, 1e-9);
    EXPECT_NEAR(centre.y, c.render.height / 2, 1e-9);
  }
}

// With no size to scale by, the orientation passes through whole, its offset of 1080 included,
// although the frame is 1920 wide.
TEST(ClipTransformTest, AClipWithoutSizeKeepsOnlyItsOrientation) {
  EXPECT_EQ(clipTransform({0, 0}, kQuarterTurn, {1920, 1080}), kQuarterTurn);
  EXPECT_EQ(clipTransform({0, 0}, AffineTransform::identity(), {1920, 1080}),
            AffineTransform::identity());
}

}  // namespace
}  // namespace corvana::render
