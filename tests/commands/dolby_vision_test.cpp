// Dolby Vision in the sample entries that mark it (dav1, dvh1, dvhe, dva1,
// dvav): trim and join copy such a track with its entry and records; frame
// and render show its base layer where another player could (HDR10, HLG or
// SDR), and refuse it, naming the profile, where only a Dolby Vision
// decoder could (the render then draws the clip as one without video).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "commands/written_media.h"
#include "render/render_e2e_support.h"

namespace corvana::testing {
namespace {

std::string dolbyFixture(const std::string& name) {
  return fixture("dolby_vision/" + name);
}

std::string entryAndProfile(const std::string& file) {
  return probeValue(file,
                    "stream=codec_tag_string:stream_side_data=dv_profile,dv_bl_signal_"
                    "compatibility_id",
                    "v:0");
}

// What a player needs to show the stream as Dolby Vision: the entry type,
// the record (a version 2.1 one, as encoders write it today) and the
// codec's own configuration, each as the source has it.
TEST(DolbyVisionCopy, KeepsTheSampleEntryAndItsRecords) {
  struct Case {
    const char* file;
    const char* entry;
    const char* record;
    const char* configuration;
    // Joined with itself, or with this file.
    const char* joinedWith = nullptr;
  } cases[] = {
      {"dav1_10_0.mp4", "dav1", "dvvC", "av1C"},
      {"dvh1_5.mp4", "dvh1", "dvcC", "hvcC"},
      {"dvhe_5.mp4", "dvhe", "dvcC", "hvcC"},
      {"dva1_9_2.mp4", "dva1", "dvvC", "avcC"},
      {"dvav_9_2.mp4", "dvav", "dvvC", "avcC"},
      // Sound from a file without an index: the join goes through the muxer.
      {"dvh1_5.mp4", "dvh1", "dvcC", "hvcC", "tone.mka"},
      // An hev1-like entry, whose record a newer muxer would rewrite.
      {"dvhe_5.mp4", "dvhe", "dvcC", "hvcC", "tone.mka"},
  };
  ScratchDir dir;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + std::string(c.joinedWith ? " and " : "") +
                 (c.joinedWith ? c.joinedWith : ""));
    const std::string source = dolbyFixture(c.file);
    ASSERT_EQ(entryAndProfile(source).rfind(c.entry, 0), 0u) << entryAndProfile(source);
    ASSERT_FALSE(boxBytes(source, c.record).empty());
    const std::string trimmed = dir.file("trimmed" + std::to_string(n) + ".mp4");
    const std::string joined = dir.file("joined" + std::to_string(n++) + ".mp4");
    const ToolResult trim = runTool({"trim", source, trimmed, "0.2", "0.5"});
    ASSERT_EQ(trim.status, 0) << trim.err;
    const std::string second = c.joinedWith ? dolbyFixture(c.joinedWith) : source;
    const ToolResult join = runTool({"join", joined, source, second});
    ASSERT_EQ(join.status, 0) << join.err;
    for (const std::string& out : {trimmed, joined}) {
      EXPECT_EQ(entryAndProfile(out), entryAndProfile(source)) << out;
      EXPECT_EQ(boxBytes(out, c.record), boxBytes(source, c.record)) << out;
      EXPECT_EQ(boxBytes(out, c.configuration), boxBytes(source, c.configuration)) << out;
    }
  }
}

// A base layer in Dolby's own colour space would come out in wrong
// colours: refused, naming the profile; a compatible one gives the very
// picture its stream holds, as the same stream in its plain entry does.
TEST(DolbyVisionFrame, ShowsACompatibleBaseLayerAndRefusesAnotherByItsProfile) {
  ScratchDir dir;
  const std::string compatible = dir.file("compatible.png");
  const ToolResult shown = runTool({"frame", dolbyFixture("dav1_10_2.mp4"), compatible, "0.5"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  const std::string plain = dir.file("plain.png");
  ASSERT_EQ(runTool({"frame", dolbyFixture("base_av1.mp4"), plain, "0.5"}).status, 0);
  EXPECT_EQ(readFile(compatible), readFile(plain));

  struct Case {
    const char* file;
    const char* codec;
    const char* profile;
  } cases[] = {
      {"dav1_10_0.mp4", "av1", "10"},
      {"dvh1_5.mp4", "hevc", "5"},
      {"dvhe_5.mp4", "hevc", "5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string source = dolbyFixture(c.file);
    const std::string out = dir.file("refused.png");
    writeFile(out, "old");
    const ToolResult refused = runTool({"frame", source, out, "0.5"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "frame failed: the " + std::string(c.codec) + " video of " + source +
                               " is Dolby Vision profile " + c.profile +
                               ", whose pictures are in Dolby's own colour space: only a Dolby "
                               "Vision decoder can show it (it has no HDR10, HLG or SDR "
                               "picture)\n");
    EXPECT_EQ(readFile(out), "old");
  }
}

// In a render, a clip whose base layer no player without Dolby Vision can
// show counts as one whose pictures no decoder takes: black, with its sound.
TEST(DolbyVisionRender, DrawsACompatibleBaseLayerAndLeavesAnIncompatibleOneBlack) {
  ScratchDir dir;
  const Json project = {
      {"output", "out.mp4"},
      {"clips",
       {{{"file", dolbyFixture("dav1_10_2.mp4")}, {"start", 0}, {"duration", 1}},
        {{"file", dolbyFixture("dav1_10_0.mp4")}, {"start", 0}, {"duration", 1}}}}};
  const ToolResult result = renderIn(dir, project);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "2.00\n");
  EXPECT_EQ(result.err, "");
  const RgbVideo video = decodeRgb(dir.file("out.mp4"), dir);
  ASSERT_EQ(video.width, 160);
  ASSERT_GE(video.frameCount(), 60u);
  const Colour orange{224, 128, 32}, teal{32, 144, 160};
  EXPECT_TRUE(near(meanOf(video, 15, {0.1, 0.2, 0.4, 0.8}), orange, 16));
  EXPECT_TRUE(near(meanOf(video, 15, {0.6, 0.2, 0.9, 0.8}), teal, 16));
  EXPECT_TRUE(near(meanOf(video, 45, {0.0, 0.0, 1.0, 1.0}), kBlack, 4));
  const std::vector<std::int16_t> sound = decodedAudio(dir.file("out.mp4"));
  EXPECT_GT(rmsBetween(sound, 1.2, 1.8), 1000);
}

}  // namespace
}  // namespace corvana::testing
