// Captions end to end: white text in its band of the frame while its clip is
// on screen, and nothing for a text of white space.
#include <gtest/gtest.h>

#include "render/render_e2e_support.h"

namespace corvana::testing {
namespace {

// Pixels of a frame's rows [y0, y1) that are bright in green, which the red
// clips never are and white text always is.
int brightPixels(const RgbVideo& video, std::size_t frame, int y0, int y1) {
  const std::size_t base = static_cast<std::size_t>(video.width) * video.height * 3 * frame;
  int count = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = 0; x < video.width; ++x) {
      if (video.bytes[base + (static_cast<std::size_t>(y) * video.width + x) * 3 + 1] > 160) {
        ++count;
      }
    }
  }
  return count;
}

TEST(RenderE2eCaption, ShowsInItsBandOnlyWhileItsClipIsOnScreen) {
  // 320x240 at a size of 0.08: 19.2-pixel text in a band 49.92 rows high;
  // the top band covers rows 12 to 62, the centre 95 to 145, the bottom 178
  // to 228.
  ScratchDir dir;
  const Json project = {
      {"output", "out.mp4"},
      {"clips",
       {clipOf("engine_red.mp4", 0, 1,
               {{"text", "Hello there"}, {"textPosition", "Top"}, {"textSize", 0.08}}),
        clipOf("engine_red.mp4", 1, 1, {{"text", " \n\t "}})}}};
  const auto result = renderIn(dir, project);
  ASSERT_EQ(result.status, 0) << result.err;
  const RgbVideo video = decodeRgb(dir.file("out.mp4"), dir);
  ASSERT_EQ(video.frameCount(), 60u);

  // Mid first clip: text in the top band, nothing in the other two.
  EXPECT_GT(brightPixels(video, 15, 12, 62), 200);
  EXPECT_EQ(brightPixels(video, 15, 62, 240), 0);
  EXPECT_EQ(brightPixels(video, 15, 0, 12), 0);
  EXPECT_TRUE(near(video.mean(15, 0, 95, 320, 145), kRed, 10));
  EXPECT_TRUE(near(video.mean(15, 0, 178, 320, 228), kRed, 10));
  // Mid second clip, whose text is only white space: the plain picture.
  EXPECT_EQ(brightPixels(video, 45, 0, 240), 0);
  EXPECT_TRUE(near(video.mean(45, 0, 0, 320, 240), kRed, 10));
}

TEST(RenderE2eCaption, ATextOfWhiteSpaceOnlyAddsNothing) {
  // The same clip with and without such a text gives the same pictures; it
  // does not even need a video composition, so it keeps its own 25 fps.
  std::vector<std::vector<std::string>> pictures;
  for (const Json& more : {Json::object(), Json{{"text", "   \n "}, {"textPlate", true}}}) {
    ScratchDir dir;
    const Json project = {{"output", "out.mp4"},
                          {"clips", {clipOf("engine_blue_small.mp4", 0, 0.4, more)}}};
    const auto result = renderIn(dir, project);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(probeValue(dir.file("out.mp4"), "stream=r_frame_rate", "v:0"), "25/1");
    pictures.push_back(videoHashes(dir.file("out.mp4")));
  }
  ASSERT_EQ(pictures[0].size(), 10u);
  EXPECT_EQ(pictures[0], pictures[1]);
}

TEST(RenderE2eCaption, ACharacterNoFontHasStillLeavesACaption) {
  // U+E000 is for private use: no font has it, and it is drawn as a box
  // beside the letters that do have a font.
  ScratchDir dir;
  const Json project = {
      {"output", "out.mp4"},
      {"clips",
       {clipOf("engine_red.mp4", 0, 0.2, {{"text", "\uE000 Hi \uE000"}, {"textSize", 0.08}})}}};
  const auto result = renderIn(dir, project);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "0.20\n");
  const RgbVideo video = decodeRgb(dir.file("out.mp4"), dir);
  ASSERT_EQ(video.frameCount(), 6u);
  EXPECT_GT(brightPixels(video, 3, 178, 228), 100);  // in the bottom band
}

}  // namespace
}  // namespace corvana::testing
