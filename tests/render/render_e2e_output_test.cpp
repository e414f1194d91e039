// The render command end to end: what it prints, the streams and layout of
// the file it writes, speed and sound levels, progress lines, and what its
// failures leave behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>

#include "render/render_e2e_support.h"

namespace corvana::testing {
namespace {

bool isBlack(const Colour& c) {
  return near(c, kBlack, 12);
}

// Each box, stream and length is checked separately, because a file can play correctly and still
// have the wrong layout.
TEST(RenderE2eOutput, WritesThePlannedLengthAsH264AndAacWithTheIndexFirst) {
  ScratchDir dir;
  const Json project = {{"output", "out.mp4"}, {"clips", {clipOf("basic.mp4", 0.5, 1)}}};
  const auto result = renderIn(dir, project);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "1.00\n");
  EXPECT_EQ(result.err, "");  // nothing without --progress
  // The listing is compared whole, so a partial file left beside the output fails here too.
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"out.mp4", "project.json"}));

  const std::string out = dir.file("out.mp4");
  // ffprobe prints the fields in its own order, not the order asked for, and one line per stream:
  // the picture must come first and the sound second.
  EXPECT_EQ(probeValue(out, "stream=codec_type,codec_name,profile"),
            "h264,High,video\naac,LC,audio");
  EXPECT_EQ(probeValue(out, "stream=width,height,r_frame_rate", "v:0"), "320,240,30/1");
  EXPECT_EQ(probeValue(out, "stream=sample_rate,channels", "a:0"), "48000,2");
  EXPECT_NEAR(probeSeconds(out, "format=duration"), 1.0, 0.001);
  EXPECT_NEAR(probeSeconds(out, "stream=duration", "v:0"), 1.0, 0.001);
  // Sound is stored in AAC frames of 1024 samples, so its length may be off by one frame, about 21
  // ms, while the picture's must match to a millisecond.
  EXPECT_NEAR(probeSeconds(out, "stream=duration", "a:0"), 1.0, 1024.0 / 48000);
  // The index (moov) has to come before the media data (mdat), so that a player reading from the
  // start can begin before it has the whole file.
  const auto boxes = topLevelBoxes(out);
  const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
  ASSERT_NE(moov, boxes.end());
  EXPECT_LT(moov, std::find(boxes.begin(), boxes.end(), "mdat"));
}

TEST(RenderE2eOutput, AnOutputNamedMovStillHoldsMpeg4) {
  ScratchDir dir;
  const auto result =
      renderIn(dir, {{"output", "out.mov"}, {"clips", {clipOf("engine_red.mp4", 0, 0.3)}}});
  ASSERT_EQ(result.status, 0) << result.err;
  // The MPEG-4 writer's brand; a QuickTime file would say "qt  ".
  EXPECT_EQ(probeValue(dir.file("out.mov"), "format_tags=major_brand"), "isom");
}

// The clip's duration counts source time, so 2 s at speed 2 last 1 s, or 30 output frames.
TEST(RenderE2eOutput, SpeedTwoShowsTheLaterSourceFramesInHalfTheTime) {
  ScratchDir dir;
  // Green for the first second of the source, yellow for the second.
  const Json project = {{"output", "out.mp4"},
                        {"clips", {clipOf("engine_green_yellow.mp4", 0, 2, {{"speed", 2}})}}};
  const auto result = renderIn(dir, project);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "1.00\n");
  const RgbVideo video = decodeRgb(dir.file("out.mp4"), dir);
  ASSERT_EQ(video.frameCount(), 30u);
  // Frame 14 shows source time 0.93 s and is still green; frame 15 shows 1.0 s, where yellow
  // begins.
  for (std::size_t k = 0; k < 30; ++k) {
    // Output frame k shows source time 2k/30: yellow from output 0.5 s on.
    EXPECT_TRUE(near(video.centre(k), k < 15 ? kGreen : kYellow, 16)) << "frame " << k;
  }
}

TEST(RenderE2eOutput, EachClipSoundsAtItsOwnVolume) {
  ScratchDir dir;
  // The same 440 Hz tone three times at full, half and no volume.
  const Json project = {
      {"output", "out.mp4"},
      {"clips",
       {clipOf("basic.mp4", 0, 0.5), clipOf("basic.mp4", 0.5, 0.5, {{"volume", 0.5}}),
        clipOf("basic.mp4", 1, 0.5, {{"volume", 0}})}}};
  const auto result = renderIn(dir, project);
  ASSERT_EQ(result.status, 0) << result.err;
  const auto sound = decodedAudio(dir.file("out.mp4"));
  // Three clips of 0.5 s at 48000 samples a second make 72000. rmsBetween returns 0 for a window
  // past the end, so without this check a sound cut short would pass as the silent third clip.
  ASSERT_GE(sound.size(), 72000u);
  // Away from the cuts, where the encoder's block edges blur the levels.
  const double full = rmsBetween(sound, 0.05, 0.45);
  const double half = rmsBetween(sound, 0.55, 0.95);
  ASSERT_GT(full, 1000);
  // Volume is a linear factor on the samples: half the amplitude is 20 * log10(0.5) = -6.02 dB.
  EXPECT_NEAR(20 * std::log10(half / full), -6.02, 0.3);
  EXPECT_LT(rmsBetween(sound, 1.05, 1.5), 1);
}

// An AVI whose MP3 the demuxer stamps a tick apart while each frame lasts
// 26 ms (container_timing/): the clip's sound is timed by its frames, so
// that a clip starting after the first 20 ms is not silent.
TEST(RenderE2eOutput, SoundStampedFasterThanItPlaysSoundsThroughTheClip) {
  ScratchDir dir;
  const Json project = {{"output", "out.mp4"},
                        {"clips", {clipOf("container_timing/mp3-header-rate.avi", 0.5, 1)}}};
  const auto result = renderIn(dir, project);
  ASSERT_EQ(result.status, 0) << result.err;
  const auto sound = decodedAudio(dir.file("out.mp4"));
  EXPECT_NEAR(sound.size() / 48000.0, 1, 1024.0 / 48000);
  EXPECT_GT(rmsBetween(sound, 0.05, 0.95), 1000);
}

TEST(RenderE2eOutput, OnlyMutedClipsGiveNoSoundStreamWhileVolumeZeroKeepsASilentOne) {
  const struct {
    const char* name;
    Json clip;
    const char* streams;
  } cases[] = {
      {"muted", clipOf("basic.mp4", 0, 0.5, {{"muted", true}}), "video"},
      {"volume 0", clipOf("basic.mp4", 0, 0.5, {{"volume", 0}}), "video\naudio"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const auto result = renderIn(dir, {{"output", "out.mp4"}, {"clips", {c.clip}}});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string out = dir.file("out.mp4");
    EXPECT_EQ(probeValue(out, "stream=codec_type"), c.streams);
    // For the muted clip the probe finds no audio stream and this is false, so decodedAudio is not
    // asked for a sound that is not there.
    if (probeValue(out, "stream=codec_type", "a") == "audio") {
      const auto sound = decodedAudio(out);
      EXPECT_NEAR(sound.size() / 48000.0, 0.5, 1024.0 / 48000);
      EXPECT_LT(rmsBetween(sound, 0, 0.5), 1);
    }
  }
}

// A missing input is not an error here: the render succeeds, and the clip's planned 0.5 s still
// count toward the printed length.
TEST(RenderE2eOutput, AClipThatCannotBeOpenedKeepsItsPlaceInBlackAndSilence) {
  ScratchDir dir;
  const Json project = {
      {"output", "out.mp4"},
      {"clips",
       {clipOf("basic.mp4", 0, 0.5), {{"file", "missing.mp4"}, {"start", 0}, {"duration", 0.5}}}}};
  const auto result = renderIn(dir, project);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "1.00\n");
  const std::string out = dir.file("out.mp4");
  EXPECT_NEAR(probeSeconds(out, "format=duration"), 1.0, 1024.0 / 48000);
  const RgbVideo video = decodeRgb(out, dir);
  ASSERT_EQ(video.frameCount(), 30u);
  // Frame 7 lies at 0.23 s, about the middle of the first clip; frame 15 is at 0.5 s, the first of
  // the missing one.
  EXPECT_FALSE(isBlack(video.centre(7)));
  for (std::size_t k = 15; k < 30; ++k) EXPECT_TRUE(isBlack(video.centre(k))) << "frame " << k;
  const auto sound = decodedAudio(out);
  EXPECT_GT(rmsBetween(sound, 0.05, 0.45), 1000);
  EXPECT_LT(rmsBetween(sound, 0.55, 1.0), 1);
}

TEST(RenderE2eOutput, ProgressLinesAreBarePercentagesThatNeverDecrease) {
  ScratchDir dir;
  // Large frames, so that the export runs for a few seconds.
  const Json project = {
      {"output", "out.mp4"}, {"aspect", "16:9"}, {"clips", {clipOf("engine_red.mp4", 0, 2)}}};
  const auto started = std::chrono::steady_clock::now();
  const auto result = renderIn(dir, project, {"--progress"});
  const std::chrono::duration<double> ran = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "2.00\n");

  std::vector<int> percents;
  std::istringstream lines(result.err);
  std::string line;
  while (std::getline(lines, line)) {
    // regex_match must cover the whole line, so "42%" or a blank line fails, and the limit of
    // three digits keeps stoi within range.
    ASSERT_TRUE(std::regex_match(line, std::regex("[0-9]{1,3}"))) << "line: " << line;
    percents.push_back(std::stoi(line));
  }
  ASSERT_FALSE(result.err.empty());
  // getline also accepts a last line without its line break, so the final one is checked on the
  // raw text.
  EXPECT_EQ(result.err.back(), '\n');
  ASSERT_FALSE(percents.empty());
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << result.err;
  EXPECT_LE(percents.back(), 100);
  // One line per 0.4 s of export; how long this run took is the machine's
  // business, so the count is only held to it after the fact.
  if (ran.count() >= 3.0) {
    // Three seconds at one line per 0.4 s would give about seven, so asking for three leaves room
    // for time the run spends outside the export.
    EXPECT_GE(percents.size(), 3u) << "ran " << ran.count() << " s";
  }
}

// Failures before the old output is removed leave it as it was; failures
// after that leave nothing at all, neither the old file nor a partial one.
struct FailureCase {
  // Becomes the last part of the test's name, so it must be unique and hold only letters and
  // digits.
  const char* name;
  std::string project;  // JSON text of project.json; empty for none
  std::vector<std::string> args;
  // The whole of standard error without its final line break, which the test adds.
  std::string message;
  // Compared element by element, so the order must be the one entries() gives. Listing old.mp4
  // also makes the test compare its contents with kOld.
  std::vector<std::string> entries;  // what the directory holds afterwards
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

// Unlike clipOf, this takes the file name as given instead of looking it up among the fixtures, so
// "clip.mp4" means the copy in the scratch directory.
std::string projectWith(const std::string& output, const std::string& file) {
  return Json{{"output", output}, {"clips", {{{"file", file}, {"start", 0}, {"duration", 0.5}}}}}
      .dump();
}

const std::string kOld = "an old output that must survive";
const std::vector<std::string> kUntouched{"clip.mp4", "folder", "link.mp4",
                                          "old.mp4",  "pipe",   "project.json"};
const std::vector<std::string> kOldGone{"clip.mp4", "folder", "link.mp4", "pipe", "project.json"};

class RenderE2eFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(RenderE2eFailureTest, SaysWhatFailedAndKeepsOrRemovesTheOldOutput) {
  const FailureCase& c = GetParam();
  ScratchDir dir;
  // The clip is a copy, so a tool that wrote over its input would damage the scratch directory and
  // not the fixture other tests read.
  writeFile(dir.file("clip.mp4"), readFile(fixture("engine_red.mp4")));
  writeFile(dir.file("old.mp4"), kOld);
  ASSERT_EQ(symlink("clip.mp4", dir.file("link.mp4").c_str()), 0);
  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
  // A plain open of a pipe for writing waits for a reader, and none exists here, so the tool must
  // turn it down by its type.
  ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0644), 0);
  if (!c.project.empty()) writeFile(dir.file("project.json"), c.project);

  const auto result = runTool(
      c.args.empty() ? std::vector<std::string>{"render", "project.json"} : c.args, dir.path());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, c.message + "\n");
  EXPECT_EQ(dir.entries(), c.entries);
  if (std::find(c.entries.begin(), c.entries.end(), "old.mp4") != c.entries.end()) {
    EXPECT_EQ(readFile(dir.file("old.mp4")), kOld);
  }
  // Catches damage to the input through each way the cases spell the output: the same name, the
  // dotted path and the link.
  EXPECT_EQ(readFile(dir.file("clip.mp4")), readFile(fixture("engine_red.mp4")));
  if (!c.project.empty()) {
    EXPECT_EQ(readFile(dir.file("project.json")), c.project);
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.file("folder")));
  EXPECT_TRUE(std::filesystem::is_fifo(dir.file("pipe")));
}

std::vector<FailureCase> failureCases() {
  const std::string tooWide = fixture("e2e_too_wide.mov");
  std::vector<std::string> noProject = kUntouched;
  noProject.erase(std::find(noProject.begin(), noProject.end(), "project.json"));
  // malformedJson, wrongType and noClips name old.mp4 as the output, so removing it before the
  // project is read and checked would show. The malformed text is 32 characters long, hence the
  // error at column 33, just past its end. The last case alone expects kOldGone: its frame size is
  // refused only after the old output has been removed.
  return {
      {"missingProject",
       "",
       {"render", "absent.json"},
       "cannot read project: absent.json: No such file or directory",
       noProject},
      {"projectIsADirectory",
       "",
       {"render", "folder"},
       "cannot read project: folder: Is a directory",
       noProject},
      {"malformedJson",
       R"({"output": "old.mp4", "clips": [)",
       {},
       "bad project json: parse error at line 1, column 33: syntax error while parsing value - "
       "unexpected end of input; expected '[', '{', or a literal",
       kUntouched},
      {"wrongType",
       R"({"output": "old.mp4", "clips": [{"file": "clip.mp4", "start": "0", "duration": 1}]})",
       {},
       "bad project json: clips[0].start: expected a number, found a string",
       kUntouched},
      {"noClips", R"({"output": "old.mp4", "clips": []})", {}, "no clips", kUntouched},
      {"outputIsTheClip",
       projectWith("clip.mp4", "clip.mp4"),
       {},
       "output is also an input: clip.mp4",
       kUntouched},
      {"outputIsTheClipSpelledOtherwise",
       projectWith("./folder/../clip.mp4", "clip.mp4"),
       {},
       "output is also an input: ./folder/../clip.mp4",
       kUntouched},
      {"outputIsALinkToTheClip",
       projectWith("link.mp4", "clip.mp4"),
       {},
       "output is also an input: link.mp4",
       kUntouched},
      {"outputIsTheProject",
       projectWith("project.json", "clip.mp4"),
       {},
       "output is also an input: project.json",
       kUntouched},
      {"outputInAMissingDirectory",
       projectWith("missing/out.mp4", "clip.mp4"),
       {},
       "render failed: cannot write missing/out.mp4: No such file or directory",
       kUntouched},
      {"outputIsADirectory",
       projectWith("folder", "clip.mp4"),
       {},
       "render failed: folder is a directory",
       kUntouched},
      // Renaming the finished file over a pipe or a device such as /dev/null
      // would replace it for everyone.
      {"outputIsAPipe",
       projectWith("pipe", "clip.mp4"),
       {},
       "render failed: pipe is not a regular file",
       kUntouched},
      {"exportFailsAfterTheOldOutputWasRemoved",
       projectWith("old.mp4", tooWide),
       {},
       "render failed: the frame size 32000 x 2 cannot be encoded",
       kOldGone},
  };
}

INSTANTIATE_TEST_SUITE_P(Cases, RenderE2eFailureTest, ::testing::ValuesIn(failureCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvana::testing
