// Fragmented MPEG-4 inputs (an empty movie box, the samples listed in movie
// fragments) through every command: as screen recorders, OBS and CMAF/DASH
// packagers write them, with sound alone, with a segment index (sidx) and
// with a `uuid` box between fragments.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "commands/written_media.h"

namespace corvana::testing {
namespace {

struct Fragmented {
  const char* file;
  // Every sample to the end of the last one: 60 frames at 30 fps shown from
  // two frames in (the B-frames' delay), the sound a little longer.
  const char* length;
  bool video;
  // A file with the same frames that ffmpeg reads right, when this one's
  // fragments give base offsets that ignore a box before them.
  const char* frames = nullptr;
};

const Fragmented kInputs[] = {
    {"frag_av.mp4", "2.07", true},   {"frag_audio.mp4", "2.02", false},
    {"frag_sidx.mp4", "2.07", true}, {"frag_listed_first.mp4", "2.07", true},
    {"frag_uuid.mp4", "2.07", true}, {"frag_absolute_uuid.mp4", "2.07", true, "frag_av.mp4"}};

std::string framesOf(const Fragmented& input) {
  return fixture(input.frames != nullptr ? input.frames : input.file);
}

// The grey of the middle of a picture: frame n of these clips has luma
// 16 + 2n.
int greyAt(const std::string& file, const std::string& seconds = "") {
  std::vector<std::string> args;
  if (!seconds.empty()) args = {"-ss", seconds};
  args.insert(args.end(), {"-i", file, "-frames:v", "1", "-vf",
                           "crop=iw/4:ih/4,scale=1:1,format=gray", "-f", "rawvideo", "-"});
  const std::string out = ffmpeg(args).out;
  return out.empty() ? -1 : static_cast<unsigned char>(out[0]);
}

TEST(FragmentedInputTest, ProbeCountsEverySampleOfTheFragments) {
  for (const auto& input : kInputs) {
    const auto result = runTool({"probe", fixture(input.file)});
    ASSERT_EQ(result.status, 0) << input.file << ": " << result.err;
    EXPECT_EQ(result.out, std::string(input.length) + "\n") << input.file;
  }
}

// The copy is made from the fragments' sample lists: index first, no
// fragments left, every track the asked length, the frames the source's.
TEST(FragmentedInputTest, TrimWritesTheAskedStretchOfEveryTrack) {
  for (const auto& input : kInputs) {
    ScratchDir dir;
    const std::string out = dir.file("cut.mp4");
    const auto result = runTool({"trim", fixture(input.file), out, "0.5", "1.2"});
    ASSERT_EQ(result.status, 0) << input.file << ": " << result.err;
    EXPECT_EQ(result.out, "1.20\n") << input.file;
    const auto boxes = topLevelBoxes(out);
    EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "moof"), 0) << input.file;
    EXPECT_LT(std::find(boxes.begin(), boxes.end(), "moov"),
              std::find(boxes.begin(), boxes.end(), "mdat"))
        << input.file;
    EXPECT_NEAR(probeSeconds(out, "format=duration"), 1.2, 0.001) << input.file;
    EXPECT_NEAR(probeSeconds(out, "stream=duration", "a:0"), 1.2, 0.025) << input.file;
    if (!input.video) continue;
    EXPECT_NEAR(probeSeconds(out, "stream=duration", "v:0"), 1.2, 0.001) << input.file;
    const auto frames = videoHashes(out);
    const auto source = videoHashes(framesOf(input));
    ASSERT_EQ(frames.size(), 36u) << input.file;
    EXPECT_NE(std::search(source.begin(), source.end(), frames.begin(), frames.end()), source.end())
        << input.file;
  }
}

TEST(FragmentedInputTest, JoinKeepsEveryFrameAndWritesThePrintedLength) {
  for (const auto& input : kInputs) {
    ScratchDir dir;
    const std::string second = dir.file("second.mp4");
    writeFile(second, readFile(fixture(input.file)));
    const std::string out = dir.file("joined.mp4");
    const auto result = runTool({"join", out, fixture(input.file), second});
    ASSERT_EQ(result.status, 0) << input.file << ": " << result.err;
    const double printed = std::atof(result.out.c_str());
    EXPECT_NEAR(printed, 2 * std::atof(input.length), 0.011) << input.file;
    EXPECT_EQ(probeValue(out, "stream=codec_type"), input.video ? "video\naudio" : "audio")
        << input.file;
    // Sound alone ends each input on a shortened last frame, and the seam
    // after it is the sound seams' own matter (see the sound-only joins).
    if (input.video) {
      EXPECT_NEAR(probeSeconds(out, "format=duration"), printed, 0.006) << input.file;
      const auto source = videoHashes(framesOf(input));
      auto twice = source;
      twice.insert(twice.end(), source.begin(), source.end());
      EXPECT_EQ(videoHashes(out), twice) << input.file;
    }
    // The sound decodes cleanly throughout, the seam included.
    const auto decoded = ffmpeg({"-xerror", "-i", out, "-map", "0:a", "-f", "null", "-"});
    EXPECT_EQ(decoded.status, 0) << input.file << ": " << decoded.err;
  }
}

// Joined with a file that has no MPEG-4 index, the fragmented one is still
// copied from its fragments' sample lists: the demuxer's packets leave out
// the last sound sample's duration, and the sound came out short.
TEST(FragmentedInputTest, JoinWithAFileReadPacketByPacketKeepsTheSound) {
  ScratchDir dir;
  const std::string out = dir.file("joined.mp4");
  const auto result = runTool({"join", out, fixture("frag_av.mp4"), fixture("frag_partner.mkv")});
  ASSERT_EQ(result.status, 0) << result.err;
  const double printed = std::atof(result.out.c_str());
  EXPECT_NEAR(probeSeconds(out, "format=duration"), printed, 0.006);
  EXPECT_NEAR(probeSeconds(out, "stream=duration", "a:0"), printed, 0.025);
  // Every sound frame is heard: the fragmented file's first sample, stored
  // as lasting up to the second one, once spaced the partner's frames apart
  // by as much, and most of its sound lay past the track's end.
  const auto heard = [](const std::string& file) {
    const auto sound = ffmpeg({"-i", file, "-map", "0:a", "-ac", "1", "-f", "s16le", "-"});
    EXPECT_EQ(sound.status, 0) << file << ": " << sound.err;
    return static_cast<double>(sound.out.size()) / 2;
  };
  EXPECT_NEAR(heard(out), heard(fixture("frag_av.mp4")) + heard(fixture("frag_partner.mkv")), 1024);
  EXPECT_EQ(videoHashes(out).size(), 120u);
}

TEST(FragmentedInputTest, FrameTakesAPictureNearTheTime) {
  for (const auto& input : kInputs) {
    if (!input.video) continue;
    ScratchDir dir;
    const std::string out = dir.file("frame.png");
    const auto result = runTool({"frame", fixture(input.file), out, "1"});
    ASSERT_EQ(result.status, 0) << input.file << ": " << result.err;
    // Frame n is shown from (n + 2) / 30 s; those within 0.15 s of 1 s.
    const int frame = static_cast<int>(std::lround((greyAt(out) * 219.0 / 255.0) / 2.0));
    EXPECT_GE(frame, 24) << input.file;
    EXPECT_LE(frame, 32) << input.file;
  }
}

// The render's decoder used to lose the first key frame of a file it could
// not rewind by bytes, and showed the next key frame's picture (frame 15)
// from the start.
// A file whose fragments' base offsets ignore a box before them failed
// with the decoder's "Operation not permitted".
TEST(FragmentedInputTest, RenderDrawsTheClipFromItsFirstFrame) {
  for (const char* file : {"frag_sidx.mp4", "frag_absolute_uuid.mp4"}) {
    ScratchDir dir;
    const std::string project = dir.file("project.json");
    const std::string out = dir.file("out.mp4");
    writeFile(project, R"({"output": ")" + out + R"(", "aspect": "4:3", "clips": [{"file": ")" +
                           fixture(file) + R"(", "start": 0, "duration": 0.6}]})");
    const auto result = runTool({"render", project});
    ASSERT_EQ(result.status, 0) << file << ": " << result.err;
    // Frame n is shown from (n + 2) / 30 s, its grey (16 + 2n - 16) * 255 / 219.
    for (const auto& [seconds, frame] : {std::pair{"0.2", 4}, std::pair{"0.45", 11}}) {
      EXPECT_NEAR(greyAt(out, seconds), 2 * frame * 255.0 / 219.0, 4) << file << " " << seconds;
    }
  }
}

// Samples that lie outside the media data whichever way their fragment's
// offsets are counted: every command refuses the file with one line that
// names the track, and no copy drops the track and goes on.
TEST(FragmentedInputTest, SamplesOutsideTheMediaDataAreRefusedNamingTheTrack) {
  ScratchDir dir;
  const std::string in = fixture("frag_stray.mp4");
  const std::string out = dir.file("out.mp4");
  // Where the samples were put depends on the encoded sizes.
  const std::string track = ": the audio track (track ID 2) lists samples at bytes ";
  const std::string why =
      ", outside the file's media data, whether its offsets count from the file's start or from "
      "their movie fragment\n";
  const struct {
    std::vector<std::string> args;
    std::string prefix;
  } cases[] = {
      {{"probe", in}, "probe failed: " + in},
      {{"trim", in, out, "0", "1"}, "export failed: " + in},
      {{"join", out, fixture("frag_av.mp4"), in}, "join failed: " + in},
      {{"frame", in, dir.file("out.png"), "1"}, "frame failed: cannot open " + in},
  };
  for (const auto& c : cases) {
    writeFile(out, "old");
    const auto result = runTool(c.args);
    EXPECT_EQ(result.status, 1) << c.args[0];
    EXPECT_EQ(result.err.rfind(c.prefix + track, 0), 0u) << result.err;
    ASSERT_GE(result.err.size(), why.size()) << result.err;
    EXPECT_EQ(result.err.substr(result.err.size() - why.size()), why) << result.err;
    EXPECT_EQ(result.out, "") << c.args[0];
    EXPECT_EQ(readFile(out), "old") << c.args[0];
  }
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.mp4"});
}

}  // namespace
}  // namespace corvana::testing
