// The render engine's pictures without a video composition: clips of
// different sizes, orientations and speeds on one track, checked in the
// decoded output.
#include <gtest/gtest.h>

#include "render_engine_support.h"

namespace corvana::media::testing {
namespace {

constexpr Colour kRed{255, 0, 0}, kBlue{0, 0, 255}, kBlack{0, 0, 0}, kGreen{0, 128, 0},
    kYellow{255, 255, 0};

TEST(RenderEngineDrawing, ClipsOfEverySizeAndOrientationFillTheFrameUprightAtTheirOwnTimes) {
  auto composition = std::make_shared<Composition>();
  CompositionTrack& video = *composition->addMutableTrack(MediaType::video);
  place(video, "engine_red.mp4", MediaType::video, 0, 1, 0);           // 320x240
  place(video, "engine_blue_small.mp4", MediaType::video, 0, 1, 1.5);  // 160x120, after a gap
  place(video, "engine_portrait.mp4", MediaType::video, 0, 1, 2.5);    // shown 240x320
  place(video, "engine_green_yellow.mp4", MediaType::video, 0, 2, 3.5);
  video.scaleTimeRange(span(3.5, 2), at(1));  // twice as fast: 3.5 to 4.5
  // From the middle of a source, across its change of colour at 1 s.
  place(video, "engine_green_yellow.mp4", MediaType::video, 0.9, 0.2, 5);

  ScratchDir dir;
  RenderExportSession session(composition);
  session.setOutputPath(dir.file("out.mp4"));
  session.setMinimumDuration(at(5.5));
  runToEnd(session);
  ASSERT_EQ(session.status(), ExportStatus::completed) << errorText(session);

  const RgbVideo out = decodeRgb(dir.file("out.mp4"), dir);
  ASSERT_EQ(out.width, 320);  // the first clip's size
  ASSERT_EQ(out.height, 240);
  ASSERT_EQ(out.frameCount(), 165u);  // 5.5 s at the first clip's 30 fps

  struct Expectation {
    std::size_t frame;
    Colour colour;
  } table[] = {
      {15, kRed},     {36, kBlack},    // the gap
      {60, kBlue},                     // the small clip fills the frame
      {111, kGreen},  {126, kYellow},  // source 0.4 s and 1.4 s
      {140, kBlack},                   // a gap again
      {150, kGreen},  {152, kGreen},   // source 0.9 s and 0.967 s
      {153, kYellow},                  // source 1 s shows the frame stamped 1 s
      {160, kBlack},                   // past the media, up to the minimum duration
  };
  for (const auto& e : table) {
    EXPECT_TRUE(near(out.centre(e.frame), e.colour, 16)) << "frame " << e.frame;
  }
  // The portrait clip stands upright: its stored left half (red) is on top.
  const std::size_t portrait = 90;
  EXPECT_TRUE(near(out.mean(portrait, 0, 0, 320, 100), kRed, 16));
  EXPECT_TRUE(near(out.mean(portrait, 0, 140, 320, 240), kBlue, 16));
  // Every part of the small clip's frame is covered, edges included.
  EXPECT_TRUE(near(out.mean(60, 0, 0, 320, 4), kBlue, 24));
  EXPECT_TRUE(near(out.mean(60, 316, 0, 320, 240), kBlue, 24));
}

TEST(RenderEngineDrawing, EverySourceIsReadByItsOwnColourTags) {
  // The same colour stored three ways: untagged BT.601 (the convention for
  // small pictures), tagged BT.709, and tagged 10-bit.
  auto composition = std::make_shared<Composition>();
  CompositionTrack& video = *composition->addMutableTrack(MediaType::video);
  place(video, "engine_colour_untagged.mp4", MediaType::video, 0, 1, 0);
  place(video, "engine_colour_bt709.mp4", MediaType::video, 0, 1, 1);
  place(video, "engine_colour_10bit.mp4", MediaType::video, 0, 1, 2);

  ScratchDir dir;
  RenderExportSession session(composition);
  session.setOutputPath(dir.file("out.mp4"));
  runToEnd(session);
  ASSERT_EQ(session.status(), ExportStatus::completed) << errorText(session);
  const RgbVideo out = decodeRgb(dir.file("out.mp4"), dir);
  ASSERT_EQ(out.frameCount(), 90u);
  for (std::size_t k : {15u, 45u, 75u}) {
    EXPECT_TRUE(near(out.centre(k), {0x20, 0xC0, 0x40}, 6)) << "frame " << k;
  }
}

TEST(RenderEngineDrawing, AFractionalRenderSizeIsRoundedForTheEncoderAndStillFilled) {
  auto composition = std::make_shared<Composition>();
  CompositionTrack& video = *composition->addMutableTrack(MediaType::video);
  place(video, "engine_blue_small.mp4", MediaType::video, 0, 1, 0);  // 25 fps

  ScratchDir dir;
  RenderExportSession session(composition);
  session.setOutputPath(dir.file("out.mp4"));
  session.setRenderSize({161.2, 118.9});  // encoded as 162 x 118
  session.setMinimumDuration(at(1.03));
  runToEnd(session);
  ASSERT_EQ(session.status(), ExportStatus::completed) << errorText(session);

  EXPECT_EQ(ffprobe(dir.file("out.mp4"),
                    {"-show_entries", "stream=codec_type,width,height,r_frame_rate,nb_frames",
                     "-of", "csv=p=0"}),
            "video,162,118,25/1,26\n");  // the last of 26 frames is cut to end at 1.03 s
  EXPECT_NEAR(std::stod(ffprobe(dir.file("out.mp4"),
                                {"-show_entries", "format=duration", "-of", "csv=p=0"})),
              1.03, 0.001);
  const RgbVideo out = decodeRgb(dir.file("out.mp4"), dir);
  EXPECT_TRUE(near(out.mean(3, 0, 0, 162, 2), kBlue, 24));
  EXPECT_TRUE(near(out.mean(3, 160, 0, 162, 118), kBlue, 24));
  EXPECT_TRUE(near(out.mean(3, 0, 116, 162, 118), kBlue, 24));
}

}  // namespace
}  // namespace corvana::media::testing
