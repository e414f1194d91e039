/*
 * Runs the join command on fixture movies and checks what it prints, the movie it writes and how
 * it fails. A successful join is read back from a scratch directory: frame hashes are compared
 * with those of the inputs, and the decoded sound goes through `peak` and `onsets`, which show
 * whether each clip still sounds at its own second. Tolerances are given in video or audio frames,
 * since a seam can only be as exact as the frames around it. The failing joins check the exact
 * message and what became of a file already at the output path.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "commands/written_media.h"
#include "platform/media/model/asset.h"
#include "support/run_tool.h"

namespace corvana::testing {
namespace {

// Seconds per picture at 30 frames per second.
constexpr double kFrame = 1.0 / 30;
constexpr int kAudioFrame = 1024;  // samples at 48 kHz
// Decoded sound is counted as one value per sample time, so ten seconds are 480000 values and an
// index divided by this is a time in seconds.
constexpr int kRate = 48000;

// The loudest sample in [from, to) seconds.
int peak(const std::vector<std::int16_t>& samples, double from, double to) {
  int loudest = 0;
  // Clamped to the samples there are; a range wholly past the end is never entered and gives 0.
  const auto end = std::min(samples.size(), static_cast<std::size_t>(to * kRate));
  for (auto i = static_cast<std::size_t>(from * kRate); i < end; ++i) {
    // Widened to int first, so that -32768 becomes 32768.
    loudest = std::max(loudest, std::abs(static_cast<int>(samples[i])));
  }
  return loudest;
}

// Where the sound starts after each stretch of silence, in samples; 10 ms
// without a loud sample counts as silence.
std::vector<long> onsets(const std::vector<std::int16_t>& samples) {
  std::vector<long> starts;
  // One second before the start, so that sound beginning at sample 0 counts as an onset.
  long lastLoud = -kRate;
  for (long i = 0; i < static_cast<long>(samples.size()); ++i) {
    // Quiet samples leave `lastLoud` alone, so the gap keeps growing until the next loud one.
    if (std::abs(static_cast<int>(samples[static_cast<std::size_t>(i)])) <= 1000) continue;
    // More than 480 samples since the last loud one. The zero crossings within a tone are far
    // closer together and do not split it.
    if (i - lastLoud > kRate / 100) starts.push_back(i);
    lastLoud = i;
  }
  return starts;
}

// Takes the left side by value, so a chain of several lists builds up in one copy and leaves the
// operands unchanged.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(JoinTest, LaysInputsEndToEndWithCleanSeams) {
  ScratchDir dir;
  const std::string out = dir.file("joined.mp4");
  // The second input is stored at another time scale.
  const auto result =
      runTool({"join", out, fixture("gop.mp4"), fixture("second-90k.mp4"), fixture("second.mp4")});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "5.00\n");

  const auto gop = videoHashes(fixture("gop.mp4"));
  const auto second = videoHashes(fixture("second.mp4"));
  const auto frames = videoHashes(out);
  // Three seconds of gop and one for each of the other two, at 30 frames per second. The iterator
  // ranges below rely on this count.
  ASSERT_EQ(frames.size(), 150u);
  EXPECT_EQ(std::vector<std::string>(frames.begin(), frames.begin() + 90), gop);
  EXPECT_EQ(std::vector<std::string>(frames.begin() + 90, frames.begin() + 120), second);
  EXPECT_EQ(std::vector<std::string>(frames.begin() + 120, frames.end()), second);
  EXPECT_EQ(videoHashes(out, true), videoHashes(fixture("gop.mp4"), true) +
                                        videoHashes(fixture("second.mp4"), true) +
                                        videoHashes(fixture("second.mp4"), true));
  EXPECT_NEAR(probeSeconds(out, "format=duration"), 5.0, kFrame / 2);
  // The index has to come before the media data. A missing moov would be found at end() and fail
  // as well.
  const auto boxes = topLevelBoxes(out);
  EXPECT_LT(std::find(boxes.begin(), boxes.end(), "moov"),
            std::find(boxes.begin(), boxes.end(), "mdat"));

  // Each one-second clip sounds for its first half second.
  const auto sound = decodedAudio(out);
  // The last two clips start at 3 s and 4 s. Each window stays 50 ms inside its half second, clear
  // of the edges where the sound starts or stops.
  EXPECT_GT(peak(sound, 3.05, 3.45), 2000);
  EXPECT_LT(peak(sound, 3.55, 3.95), 50);
  EXPECT_GT(peak(sound, 4.05, 4.45), 2000);
}

TEST(JoinTest, TenCopiesStayInSync) {
  ScratchDir dir;
  const std::string out = dir.file("ten.mp4");
  std::vector<std::string> args = {"join", out};
  for (int i = 0; i < 10; ++i) args.push_back(fixture("second.mp4"));
  const auto result = runTool(args);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "10.00\n");
  EXPECT_EQ(videoHashes(out).size(), 300u);

  const auto sound = decodedAudio(out);
  EXPECT_NEAR(static_cast<double>(sound.size()), 10.0 * kRate, kAudioFrame);
  const auto starts = onsets(sound);
  // A gap of more than 10 ms inside a clip's sound would add an onset, and a lost clip would
  // remove one.
  ASSERT_EQ(starts.size(), 10u);
  for (long k = 0; k < 10; ++k) {
    // The tolerance does not grow with `k`, so errors that add up are caught: 128 samples lost at
    // each seam would make 1152 by the tenth copy, beyond the 1024 allowed.
    EXPECT_NEAR(static_cast<double>(starts[static_cast<std::size_t>(k)]),
                static_cast<double>(k * kRate), kAudioFrame)
        << "copy " << k;
  }
}

TEST(JoinTest, AnInputWithoutSoundLeavesSilenceAndKeepsWhatFollowsInSync) {
  ScratchDir dir;
  const std::string out = dir.file("joined.mp4");
  const auto result = runTool(
      {"join", out, fixture("second.mp4"), fixture("second-mute.mp4"), fixture("second.mp4")});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "3.00\n");
  EXPECT_EQ(videoHashes(out).size(), 90u);
  const auto sound = decodedAudio(out);
  EXPECT_NEAR(static_cast<double>(sound.size()), 3.0 * kRate, kAudioFrame);
  EXPECT_GT(peak(sound, 0.05, 0.45), 2000);
  // Covers the silent second half of the first clip and nearly all of the mute one.
  EXPECT_LT(peak(sound, 0.55, 1.95), 50);
  const auto starts = onsets(sound);
  ASSERT_EQ(starts.size(), 2u);
  // The third input starts at 2 s, sample 96000. Were the mute input's second not filled, it would
  // start near 48000.
  EXPECT_NEAR(static_cast<double>(starts[1]), 2.0 * kRate, kAudioFrame);
}

TEST(JoinTest, SoundEndsWithTheLastInputThatHasSound) {
  // Trailing inputs without sound leave the audio track shorter than the
  // video; an input's own shortfall is still filled, so that what follows it
  // keeps its place.
  ScratchDir dir;
  const std::string out = dir.file("joined.mp4");
  const auto result = runTool({"join", out, fixture("second-mute.mp4"), fixture("second.mp4"),
                               fixture("second-mute.mp4"), fixture("second-mute.mp4")});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "4.00\n");
  EXPECT_EQ(videoHashes(out).size(), 120u);
  // Only the first two inputs count: one second of silence for the leading mute clip and one for
  // the clip with sound. The tolerance is two audio frames in seconds, about 0.043.
  EXPECT_NEAR(probeSeconds(out, "stream=duration", "a:0"), 2.0, 2.0 * kAudioFrame / kRate);
  EXPECT_NEAR(probeSeconds(out, "format=duration"), 4.0, kFrame);
  const auto sound = decodedAudio(out);
  EXPECT_NEAR(static_cast<double>(sound.size()), 2.0 * kRate, 2 * kAudioFrame);
  const auto starts = onsets(sound);
  ASSERT_EQ(starts.size(), 1u);
  // The leading mute input is filled too, so the sound starts at one second rather than at the
  // beginning.
  EXPECT_NEAR(static_cast<double>(starts[0]), 1.0 * kRate, kAudioFrame);
}

TEST(JoinTest, TheLastInputWithVideoSetsTheOrientation) {
  ScratchDir dir;
  const auto orientation = [&](const std::string& first, const std::string& second) {
    const std::string out = dir.file("joined.mp4");
    const auto result = runTool({"join", out, fixture(first), fixture(second)});
    // EXPECT, because ASSERT returns without a value and would not compile in a lambda that
    // returns one.
    EXPECT_EQ(result.status, 0) << result.err;
    return media::Asset::open(out)->tracks(media::MediaType::video).at(0).preferredTransform;
  };
  // A quarter turn with a shift. Joining the same pair in both orders rules out a rule that takes
  // the first input's orientation or prefers the turned one.
  EXPECT_EQ(orientation("basic.mp4", "portrait.mp4"),
            (graphics::AffineTransform{0, 1, -1, 0, 240, 0}));
  EXPECT_TRUE(orientation("portrait.mp4", "basic.mp4").isIdentity());
}

TEST(JoinTest, KeepsTheFirstInputsCameraMetadata) {
  ScratchDir dir;
  const std::string out = dir.file("joined.mp4");
  const auto result = runTool({"join", out, fixture("camera.mov"), fixture("second.mp4")});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "2.00\n");
  // Only the first sound track of an input is used.
  EXPECT_EQ(probeValue(out, "stream=codec_type"), "video\naudio");
  EXPECT_EQ(probeValue(out, "format_tags=creation_time"), "2024-05-01T10:00:00.000000Z");
  EXPECT_EQ(probeValue(out, "format_tags=location"), "+48.8577+002.2950/");
  EXPECT_EQ(probeValue(out, "format_tags=make"), "Corvana");
  EXPECT_EQ(probeValue(out, "format_tags=model"), "TestCam");
}

// `inputs` are names within the fixture directory, and `message` is the whole standard error
// without its final newline. `oldOutputKept` separates failures found while the inputs are read
// ("join failed") from those of the export ("export failed"), by which time the old output has
// been removed.
struct FailureCase {
  const char* name;
  std::vector<std::string> inputs;
  const char* message;
  bool oldOutputKept;
};

// GoogleTest finds this by argument type and prints the case's name in place of its raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class JoinFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(JoinFailureTest, ReportsTheReasonAndLeavesNoFile) {
  const auto& c = GetParam();
  ScratchDir dir;
  // An old file at the output path shows which side of its removal the failure fell on.
  writeFile(dir.file("out.mp4"), "old");
  std::vector<std::string> args = {"join", dir.file("out.mp4")};
  args.insert(args.end(), c.inputs.begin(), c.inputs.end());
  // Run from the fixture directory, so that the messages contain bare file names and not a path
  // that depends on the machine.
  const auto result = runTool(args, CORVANA_FIXTURE_DIR);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, std::string(c.message) + "\n");
  if (c.oldOutputKept) {
    EXPECT_EQ(readFile(dir.file("out.mp4")), "old");
  } else {
    // An empty directory means that the old output is gone and no partial or temporary file has
    // taken its place.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JoinFailureTest,
    ::testing::Values(
        FailureCase{"missingInput",
                    {"second.mp4", "missing.mp4"},
                    "join failed: missing.mp4: No such file or directory",
                    true},
        FailureCase{"notMedia",
                    {"text.txt", "second.mp4"},
                    "join failed: text.txt: Invalid data found when processing input",
                    true},
        FailureCase{"untimedFrames",
                    {"second.mp4", "raw.h264"},
                    "join failed: raw.h264: its frames have no timestamps, so they cannot be "
                    "copied without re-encoding",
                    true},
        FailureCase{"frameSizesDiffer",
                    {"second.mp4", "anamorphic.mp4"},
                    "export failed: second.mp4 and anamorphic.mp4 cannot share one video track: "
                    "frame size 320x240 vs 160x120",
                    false},
        FailureCase{"channelsDiffer",
                    {"second.mp4", "basic.mp4"},
                    "export failed: second.mp4 and basic.mp4 cannot share one audio track: "
                    "channel layout 2 channels vs 1 channel",
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JoinTest, RefusesAnOutputThatIsAnInput) {
  ScratchDir dir;
  const std::string original = readFile(fixture("second.mp4"));
  // The input is a scratch copy, so a join that did write over it would not damage the fixture.
  writeFile(dir.file("in.mp4"), original);
  ASSERT_EQ(symlink("in.mp4", dir.file("link.mp4").c_str()), 0);
  // The same file under its own name, through a symbolic link and by another spelling; comparing
  // the names as text would catch only the first.
  for (const char* output : {"in.mp4", "link.mp4", "./in.mp4"}) {
    // The clashing input comes second, so checking just the first input would not be enough.
    const auto result = runTool({"join", output, fixture("second.mp4"), "in.mp4"}, dir.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, std::string("output is also an input: ") + output + "\n");
  }
  EXPECT_EQ(readFile(dir.file("in.mp4")), original);
  // The link is still there and nothing was added beside it in any of the three runs.
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.mp4", "link.mp4"}));
}

}  // namespace
}  // namespace corvana::testing
