// Transitions end to end: the dissolve's mix of two flat colours, the fade
// through black, and a single clip, which has no transition whatever the
// project asks for.
#include <gtest/gtest.h>

#include <algorithm>

#include "render/render_e2e_support.h"

namespace corvana::testing {
namespace {

Colour scaled(const Colour& c, double factor) {
  return {c[0] * factor, c[1] * factor, c[2] * factor};
}

Colour sum(const Colour& a, const Colour& b) {
  return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}

TEST(RenderE2eTransition, ADissolveMixesTheTwoClipsOnlyWhileTheyOverlap) {
  // A red 320x240 clip, then a blue one of half that size, overlapping by
  // the default 0.5 s: 0.5 s to 1 s of the 1.5 s output.
  ScratchDir dir;
  const Json project = {
      {"output", "out.mp4"},
      {"transition", "Dissolve"},
      {"clips", {clipOf("engine_red.mp4", 0, 1), clipOf("engine_blue_small.mp4", 0, 1)}}};
  const auto result = renderIn(dir, project);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "1.50\n");
  const std::string out = dir.file("out.mp4");
  EXPECT_EQ(probeValue(out, "stream=width,height,r_frame_rate", "v:0"), "320,240,30/1");
  const RgbVideo video = decodeRgb(out, dir);
  ASSERT_EQ(video.frameCount(), 45u);
  for (std::size_t k = 0; k < 45; ++k) {
    // The incoming blue is drawn in front, fading in (u), over the outgoing
    // red, fading out (1 - u), which is itself drawn over black: the middle
    // of the dissolve is a quarter red, half blue and a quarter black.
    const double u = std::clamp((k / 30.0 - 0.5) / 0.5, 0.0, 1.0);
    const Colour expected = sum(scaled(kRed, (1 - u) * (1 - u)), scaled(kBlue, u));
    EXPECT_TRUE(near(video.centre(k), expected, 10)) << "frame " << k;
  }
  // The smaller clip fills the frame through the dissolve's instructions too.
  EXPECT_TRUE(near(video.mean(40, 0, 0, 320, 4), kBlue, 16));
  EXPECT_TRUE(near(video.mean(40, 316, 0, 320, 240), kBlue, 16));
}

TEST(RenderE2eTransition, AClipShorterThanTwoDissolvesDoesNotLengthenTheMovie) {
  // The green clip (0.6 s) is shorter than its two dissolves (0.5 s each),
  // so the blue clip starts at 0.6 s on the red clip's track while the red
  // clip would still run to 1 s there. The blue clip takes over; nothing of
  // the red one is pushed past the end of the timeline.
  ScratchDir dir;
  const Json project = {{"output", "out.mp4"},
                        {"transition", "dissolve"},
                        {"clips",
                         {clipOf("engine_red.mp4", 0, 1), clipOf("e2e_green_square.mp4", 0, 0.6),
                          clipOf("engine_blue_small.mp4", 0, 1)}}};
  const auto result = renderIn(dir, project);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "1.60\n");
  const std::string out = dir.file("out.mp4");
  EXPECT_NEAR(probeSeconds(out, "format=duration"), 1.6, 0.001);
  const RgbVideo video = decodeRgb(out, dir);
  ASSERT_EQ(video.frameCount(), 48u);
  EXPECT_TRUE(near(video.centre(10), kRed, 10));
  for (std::size_t k = 33; k < 48; ++k) EXPECT_TRUE(near(video.centre(k), kBlue, 10)) << k;
}

// The fade layer's opacity: black at 0, clear from 0.25 s to 0.75 s, black
// at the cut at 1 s, clear at 1.25 s, then darkening again until the end.
double fadeOpacity(double t) {
  const double keyTimes[] = {0, 0.125, 0.375, 0.5, 0.625, 1};
  const double values[] = {1, 0, 0, 1, 0, 1};
  const double u = (t - 0.0001) / 2;
  if (u < 0) return 1;
  for (int i = 0; i < 5; ++i) {
    if (u < keyTimes[i + 1]) {
      return values[i] +
             (values[i + 1] - values[i]) * (u - keyTimes[i]) / (keyTimes[i + 1] - keyTimes[i]);
    }
  }
  return 1;
}

TEST(RenderE2eTransition, AFadeGoesThroughBlackAtTheStartAndAtEachCut) {
  ScratchDir dir;
  const Json project = {
      {"output", "out.mp4"},
      {"transition", "Fade"},
      {"clips", {clipOf("engine_red.mp4", 0, 1), clipOf("engine_red.mp4", 1, 1)}}};
  const auto result = renderIn(dir, project);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "2.00\n");
  const RgbVideo video = decodeRgb(dir.file("out.mp4"), dir);
  ASSERT_EQ(video.frameCount(), 60u);
  EXPECT_TRUE(near(video.centre(0), kBlack, 10));
  EXPECT_TRUE(near(video.centre(15), kRed, 10));
  EXPECT_TRUE(near(video.centre(30), kBlack, 10));
  for (std::size_t k = 0; k < 60; ++k) {
    EXPECT_TRUE(near(video.centre(k), scaled(kRed, 1 - fadeOpacity(k / 30.0)), 10))
        << "frame " << k;
  }
}

TEST(RenderE2eTransition, OneClipHasNoTransition) {
  // Nothing to draw over the clip, so it keeps its own 25 fps and is never
  // dark at its start or its end.
  for (const char* transition : {"dissolve", "fade"}) {
    SCOPED_TRACE(transition);
    ScratchDir dir;
    const Json project = {{"output", "out.mp4"},
                          {"transition", transition},
                          {"clips", {clipOf("engine_blue_small.mp4", 0, 0.6)}}};
    const auto result = renderIn(dir, project);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "0.60\n");
    const std::string out = dir.file("out.mp4");
    EXPECT_EQ(probeValue(out, "stream=width,height,r_frame_rate", "v:0"), "160,120,25/1");
    const RgbVideo video = decodeRgb(out, dir);
    ASSERT_EQ(video.frameCount(), 15u);
    EXPECT_TRUE(near(video.centre(0), kBlue, 10));
    EXPECT_TRUE(near(video.centre(14), kBlue, 10));
  }
}

}  // namespace
}  // namespace corvana::testing
