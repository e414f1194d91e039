// The render engine's rules that need no media: the frame grid, frame
// rates, the stretch chain, colour matrices and how layer instructions and
// volumes hold over time.
#include <gtest/gtest.h>

#include "platform/media/model/audio_mix.h"
#include "platform/media/model/video_composition.h"
#include "platform/render_engine/decode/colour_conversion.h"
#include "platform/render_engine/output/frame_grid.h"
#include "platform/render_engine/audio/time_stretch.h"

namespace corvana::media::engine {
namespace {

// The rules are called directly with plain numbers and compared with results worked out by hand;
// no file is opened and no export runs. The first tests cover the timing of frames and the
// splitting of a tempo into factors, the next the matrix and offset that bring a source's colour
// to BT.709. The last sets opacities, transforms and volumes on a track and asks for their values
// at chosen times.
TEST(RenderEngineRules, FrameGridCoversTheTotalAndCutsTheLastFrame) {
  struct Case {
    double total;
    FrameRate rate;
    std::int64_t count;
    double lastFrameSeconds;
  } cases[] = {
      {1.0, {30, 1}, 30, 1 / 30.0},
      {1.01, {30, 1}, 31, 0.01},
      {0.00625, {30, 1}, 1, 0.00625},
      {10, {30000, 1001}, 300, 10 - 299 * 1.001 / 30},
      {7.5, {25, 1}, 188, 0.02},
      {0, {30, 1}, 1, 1 / 30.0},  // an empty timeline
      {1.0 + 1e-12, {30, 1}, 30, 1 / 30.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.total);
    // The count is rounded up and the last frame takes the rest: 7.5 s at 25 fps is 187.5 frames,
    // so 188, the last lasting 7.5 - 187/25 = 0.02 s. An excess of 1e-12 s must not add a frame.
    const FrameGrid grid = makeFrameGrid(c.total, c.rate);
    EXPECT_EQ(grid.count, c.count);
    EXPECT_NEAR(double(grid.lastFrameTicks) / grid.timescale, c.lastFrameSeconds, 1e-4);
    // Cross-multiplied in integers, this demands that a frame is exactly den/num seconds in ticks,
    // so that long outputs do not drift at rates such as 30000/1001.
    EXPECT_EQ(grid.frameTicks * c.rate.num, std::int64_t(grid.timescale) * c.rate.den);
  }
}

TEST(RenderEngineRules, FrameRatesComeFromTheCompositionOrTheFirstClip) {
  const FrameRate thirty = rateFromFrameDuration(MediaTime::make(1, 30));
  EXPECT_EQ(thirty.num, 30);
  EXPECT_EQ(thirty.den, 1);
  // The average arrives as a rounded double, yet the exact fraction has to come back.
  const FrameRate ntsc = rateFromAverage(30000.0 / 1001);
  EXPECT_EQ(ntsc.num, 30000);
  EXPECT_EQ(ntsc.den, 1001);
  EXPECT_EQ(rateFromAverage(25).num, 25);
  // Rates that are too low, too high or not a number fall back to 30. NaN needs its own case
  // because every ordered comparison with it is false.
  for (double unusable : {0.0, 0.5, 121.0, std::nan("")}) {
    EXPECT_EQ(rateFromAverage(unusable).perSecond(), 30) << unusable;
  }
}

TEST(RenderEngineRules, TempoChainsStayWithinOneInstancesGoodRange) {
  EXPECT_EQ(tempoChain(2), (std::vector<double>{2}));
  EXPECT_EQ(tempoChain(8), (std::vector<double>{2, 2, 2}));
  EXPECT_EQ(tempoChain(0.25), (std::vector<double>{0.5, 0.5}));
  // The factors multiply to the tempo: 0.5 three times leaves 0.1 / 0.125 = 0.8 for the fourth.
  const auto slowest = tempoChain(0.1);
  ASSERT_EQ(slowest.size(), 4u);
  EXPECT_NEAR(slowest[3], 0.8, 1e-12);
  EXPECT_EQ(tempoChain(3), (std::vector<double>{2, 1.5}));
}

TEST(RenderEngineRules, ColourIsConvertedByTheSourcesMatrixRangeAndDepth) {
  const auto convert = [](const SourceColour& source, std::array<float, 3> in) {
    const ColourConversion c = conversionToBt709(source);
    std::array<float, 3> out{};
    for (int i = 0; i < 3; ++i)
      out[i] = c.m[i][0] * in[0] + c.m[i][1] * in[1] + c.m[i][2] * in[2] + c.offset[i];
    return out;
  };
  EXPECT_TRUE(conversionToBt709({YuvMatrix::bt709, false, 8, {}}).identity);
  // Pure red, BT.601 to BT.709.
  const auto red = convert({YuvMatrix::bt601, false, 8, {}}, {81.48f, 90.23f, 240});
  // The expected luma is red's BT.709 weight on the limited range: 16 + 219 x 0.2126 = 62.56.
  EXPECT_NEAR(red[0], 62.56, 0.05);
  EXPECT_NEAR(red[1], 102.34, 0.05);
  EXPECT_NEAR(red[2], 240, 0.05);
  // Full-range 10-bit white and black.
  const auto white = convert({YuvMatrix::bt709, true, 10, {}}, {1023, 512, 512});
  EXPECT_NEAR(white[0], 235, 0.05);
  EXPECT_NEAR(white[1], 128, 0.2);
  EXPECT_NEAR(convert({YuvMatrix::bt709, true, 10, {}}, {0, 512, 512})[0], 16, 0.05);
  // Untagged pictures: BT.601 below 720 lines, BT.709 from 720.
  EXPECT_EQ(matrixFor(2 /* unspecified */, 719), YuvMatrix::bt601);
  EXPECT_EQ(matrixFor(2, 720), YuvMatrix::bt709);
  // A tag outranks the height: untagged, 480 lines would give BT.601.
  EXPECT_EQ(matrixFor(1 /* BT.709 */, 480), YuvMatrix::bt709);
}

TEST(RenderEngineRules, SettingsHoldFromTheirTimeAndRampsChangeLinearly) {
  Composition composition;
  const CompositionTrack& track = *composition.addMutableTrack(MediaType::video);
  const auto t = [](double s) { return MediaTime::fromSeconds(s); };

  VideoCompositionLayerInstruction layer(track);
  EXPECT_EQ(layer.opacityAt(t(0)), 1.0);
  EXPECT_TRUE(layer.transformAt(t(0)).isIdentity());
  layer.setOpacity(0.5f, t(0));
  // The range is a start and a duration, so the ramp runs from 1 s to 3 s, and 1.5 s is a quarter
  // of the way.
  layer.setOpacityRamp(0, 1, {t(1), t(2)});
  layer.setOpacity(0.25f, t(4));
  layer.setTransform(graphics::AffineTransform::scale(2, 2), t(2));
  // Just before the ramp the earlier setting still holds; nothing blends towards the ramp's first
  // value.
  EXPECT_EQ(layer.opacityAt(t(0.9)), 0.5);
  EXPECT_DOUBLE_EQ(layer.opacityAt(t(1.5)), 0.25);
  EXPECT_EQ(layer.opacityAt(t(3.5)), 1.0);  // the ramp's end value holds
  EXPECT_EQ(layer.opacityAt(t(4)), 0.25);
  // A transform set at a time is a step: identity right up to 2 s, the full scale from 2 s on.
  EXPECT_TRUE(layer.transformAt(t(1.99)).isIdentity());
  EXPECT_EQ(layer.transformAt(t(2)).a, 2);

  AudioMixInputParameters volume(track);
  EXPECT_EQ(volume.volumeAt(t(0)), 1.0);
  volume.setVolume(0.5f, t(1));
  // Before the first setting the volume is the default 1, not the value set later.
  EXPECT_EQ(volume.volumeAt(t(0.5)), 1.0);
  EXPECT_EQ(volume.volumeAt(t(1)), 0.5);
}

}  // namespace
}  // namespace corvana::media::engine
