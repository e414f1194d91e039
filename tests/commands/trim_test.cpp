/*
 * Runs the trim command on fixture movies and judges it by its exit status, its printed text, the
 * files it leaves and what the written movie holds. One table drives the successful cuts,
 * comparing hashes of decoded frames and stored packets with the source's, and another drives the
 * failures. Single tests cover replaced outputs, outputs that are the input, kept tracks and tags,
 * sound without picture, and orientation. Each run writes into a ScratchDir, so a full directory
 * listing also shows stray files.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "commands/written_media.h"
#include "platform/media/model/asset.h"
#include "support/run_tool.h"

namespace corvana::testing {
namespace {

// gop.mp4: 3 s at 30 fps, key frames at 0, 1 and 2 s, B-frames between.
constexpr double kFrame = 1.0 / 30;
// About 21.3 ms, the tolerance for the sound track's length in the cut test, where copied sound is
// counted in whole frames.
constexpr double kAudioFrame = 1024.0 / 48000;

// The hashes must stand in the source's order with none skipped. An empty part is refused first,
// because std::search finds an empty sequence at once and would call it a match.
bool isContiguousRun(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
  return !part.empty() &&
         std::search(whole.begin(), whole.end(), part.begin(), part.end()) != whole.end();
}

struct CutCase {
  const char* name;
  const char* start;
  const char* duration;
  const char* printed;
  std::size_t firstFrame;  // source frames the output must open and close with
  std::size_t lastFrame;
  // Can exceed the printed duration: a start of 0.51 falls in frame 15, which begins at 0.50, so a
  // range ending at 1.51 gives 1.01 while the command prints 1.00.
  double length;  // from the start of the first frame to the range's end
};

// GoogleTest picks this overload up by argument-dependent lookup and shows the case's name in
// place of the struct's raw bytes.
void PrintTo(const CutCase& c, std::ostream* os) {
  *os << c.name;
}

class TrimCutTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(TrimCutTest, CopiesTheRangeFrameExactlyWithTheIndexFirst) {
  const auto& c = GetParam();
  ScratchDir dir;
  const std::string out = dir.file("cut.mp4");
  const auto result = runTool({"trim", fixture("gop.mp4"), out, c.start, c.duration});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, c.printed);
  EXPECT_EQ(result.err, "");

  // Static, so the cases that run in one process share a single decoding of the source.
  static const auto source = videoHashes(fixture("gop.mp4"));
  static const auto sourcePackets = videoHashes(fixture("gop.mp4"), true);
  // Guards the indexing below: 3 s at 30 fps is 90 frames, so 89 is the highest index a case may
  // use.
  ASSERT_EQ(source.size(), 90u);
  const auto frames = videoHashes(out);
  // Both indices are inclusive: frames 15 to 50 are 36 frames, which is 1.2 s. Stopping here on a
  // mismatch also keeps front() and back() off an empty list.
  ASSERT_EQ(frames.size(), c.lastFrame - c.firstFrame + 1);
  EXPECT_EQ(frames.front(), source[c.firstFrame]);
  EXPECT_EQ(frames.back(), source[c.lastFrame]);
  // Coded slices are copied as they are, from the key frame before the start
  // to the last packet the shown frames need.
  EXPECT_TRUE(isContiguousRun(videoHashes(out, true), sourcePackets));

  EXPECT_NEAR(probeSeconds(out, "format=duration"), c.length, 0.001);
  EXPECT_NEAR(probeSeconds(out, "stream=duration", "a:0"), c.length, kAudioFrame);
  const auto boxes = topLevelBoxes(out);
  const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
  ASSERT_NE(moov, boxes.end());
  // Both iterators point into the same list, so the smaller one is the earlier box. With moov in
  // front, a player can read the index before the media data.
  EXPECT_LT(moov, std::find(boxes.begin(), boxes.end(), "mdat"));
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"cut.mp4"});
}

// A frame belongs to the range if it starts before the range's end: 0.5 + 1.2 is 1.7 s, where
// frame 51 starts, so 50 is the last. In "whole", the start "x" is not a number and counts as 0,
// and the 10 s asked for shrink to the 3 s there are.
INSTANTIATE_TEST_SUITE_P(
    Ranges, TrimCutTest,
    ::testing::Values(
        // Starts and ends between key frames, where B-frames depend on later ones.
        CutCase{"midGop", "0.5", "1.2", "1.20\n", 15, 50, 1.2},
        // The copy opens with the frame on screen at the start.
        CutCase{"startBetweenFrames", "0.51", "1.0", "1.00\n", 15, 45, 1.01},
        CutCase{"fromAKeyFrame", "1", "0.5", "0.50\n", 30, 44, 0.5},
        CutCase{"pastTheEnd", "2.5", "5", "0.50\n", 75, 89, 0.5},
        CutCase{"whole", "x", "10", "3.00\n", 0, 89, 3.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TrimTest, ReplacesAnExistingOutput) {
  ScratchDir dir;
  writeFile(dir.file("out.mp4"), "old");
  const auto result = runTool({"trim", fixture("gop.mp4"), dir.file("out.mp4"), "1", "1"});
  ASSERT_EQ(result.status, 0) << result.err;
  // The placeholder text is no movie, so a readable length of 1 s shows that it was replaced.
  EXPECT_NEAR(probeSeconds(dir.file("out.mp4"), "format=duration"), 1.0, kFrame / 2);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.mp4"});
}

struct FailureCase {
  const char* name;
  const char* input;
  const char* start;
  const char* duration;
  const char* message;
  bool oldOutputKept;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class TrimFailureTest : public ::testing::TestWithParam<FailureCase> {};

// Nothing new is ever left behind. The old output survives failures found
// before the export starts, and is gone after failures of the export itself.
TEST_P(TrimFailureTest, ReportsTheReasonAndLeavesNoFile) {
  const auto& c = GetParam();
  ScratchDir dir;
  writeFile(dir.file("out.mp4"), "old");
  // Running in the fixture directory lets the inputs be bare names, which the expected messages
  // repeat without a machine's own path.
  const auto result =
      runTool({"trim", c.input, dir.file("out.mp4"), c.start, c.duration}, CORVANA_FIXTURE_DIR);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, std::string(c.message) + "\n");
  if (c.oldOutputKept) {
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.mp4"});
    EXPECT_EQ(readFile(dir.file("out.mp4")), "old");
  } else {
    EXPECT_EQ(dir.entries(), std::vector<std::string>{});
  }
}

// The first row also names a missing file, so the duration has to be checked before the input is
// opened; 0.05 itself is already too small. In the last row, the start of 12 is clamped to the end
// at 3 s and the duration to 0.05, hence the times in its message.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrimFailureTest,
    ::testing::Values(
        FailureCase{"durationTooSmall", "missing.mp4", "0", "0.05", "duration too small", true},
        FailureCase{"missingInput", "missing.mp4", "0", "1",
                    "export failed: missing.mp4: No such file or directory", true},
        FailureCase{"notMedia", "text.txt", "0", "1",
                    "export failed: text.txt: Invalid data found when processing input", true},
        FailureCase{"codecMpeg4CannotCarry", "pcm.mov", "0", "1",
                    "export failed: the pcm_s16le audio of pcm.mov cannot be stored in an MPEG-4 "
                    "file without re-encoding",
                    false},
        FailureCase{"nothingInTheRange", "gop.mp4", "12", "5",
                    "export failed: there is no audio or video between 3.00 s and 3.05 s", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TrimTest, RefusesAnOutputThatIsTheInput) {
  ScratchDir dir;
  const std::string original = readFile(fixture("gop.mp4"));
  writeFile(dir.file("in.mp4"), original);
  ASSERT_EQ(symlink("in.mp4", dir.file("link.mp4").c_str()), 0);
  // Three spellings of one file: the same name, a symbolic link to it and a path with a leading
  // dot. Comparing the texts alone would catch just the first.
  for (const char* output : {"in.mp4", "link.mp4", "./in.mp4"}) {
    const auto result = runTool({"trim", "in.mp4", output, "0", "1"}, dir.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, std::string("output is also an input: ") + output + "\n");
  }
  // The duration is checked first.
  EXPECT_EQ(runTool({"trim", "in.mp4", "in.mp4", "0", "0"}, dir.path()).err,
            "duration too small\n");
  EXPECT_EQ(readFile(dir.file("in.mp4")), original);
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.mp4", "link.mp4"}));
}

TEST(TrimTest, KeepsEveryAudioAndVideoTrackAndTheCameraMetadata) {
  ScratchDir dir;
  const auto result = runTool({"trim", fixture("camera.mov"), dir.file("out.mp4"), "0.2", "0.5"});
  ASSERT_EQ(result.status, 0) << result.err;
  // The timecode track is left out.
  EXPECT_EQ(probeValue(dir.file("out.mp4"), "stream=codec_type"), "video\naudio\naudio");
  EXPECT_EQ(probeValue(dir.file("out.mp4"), "format_tags=creation_time"),
            "2024-05-01T10:00:00.000000Z");
  EXPECT_EQ(probeValue(dir.file("out.mp4"), "format_tags=location"), "+48.8577+002.2950/");
  EXPECT_EQ(probeValue(dir.file("out.mp4"), "format_tags=make"), "Corvana");
  EXPECT_EQ(probeValue(dir.file("out.mp4"), "format_tags=model"), "TestCam");
}

TEST(TrimTest, ARangeWithSoundButNoPictureGivesSoundOnly) {
  ScratchDir dir;
  // tail.mp4: 1 s of picture, 2 s of sound.
  const auto result = runTool({"trim", fixture("tail.mp4"), dir.file("out.mp4"), "1.5", "0.4"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "0.40\n");
  // A single line means that the output has no video track at all, not an empty one.
  EXPECT_EQ(probeValue(dir.file("out.mp4"), "stream=codec_type"), "audio");
  EXPECT_NEAR(probeSeconds(dir.file("out.mp4"), "format=duration"), 0.4, 0.01);
}

TEST(TrimTest, KeepsTheOrientation) {
  ScratchDir dir;
  const auto result = runTool({"trim", fixture("portrait.mp4"), dir.file("out.mp4"), "0.5", "1"});
  ASSERT_EQ(result.status, 0) << result.err;
  const auto written = media::Asset::open(dir.file("out.mp4"))->tracks(media::MediaType::video);
  ASSERT_EQ(written.size(), 1u);
  // In the usual a, b, c, d, tx, ty order this is a quarter turn, and the 240 shifts the turned
  // picture back to coordinates from zero up.
  EXPECT_EQ(written[0].preferredTransform, (graphics::AffineTransform{0, 1, -1, 0, 240, 0}));
}

}  // namespace
}  // namespace corvana::testing
