// Copies of sources whose timestamps are easy to get wrong
// (fixtures/media/timestamps.sh): whatever trim and join write decodes
// without a single complaint, in the copy's own time base, and presents
// every frame the source presents, once, in order, at the source's times.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "commands/written_media.h"
#include "support/run_tool.h"

namespace corvana::testing {
namespace {

// Times a copy keeps exactly, in seconds.
constexpr double kExact = 1e-4;

std::string source(const std::string& name) {
  return fixture("timestamps/" + name);
}

// The display time of every decoded picture of the first video track, in
// the order the decoder gives them.
std::vector<double> shownTimes(const std::string& file) {
  std::stringstream lines(probeValue(file, "frame=best_effort_timestamp_time", "v:0"));
  std::vector<double> times;
  for (std::string line; std::getline(lines, line);) {
    // Side data of a frame follows its time on the same line.
    const std::string time = line.substr(0, line.find(','));
    if (!time.empty()) times.push_back(std::atof(time.c_str()));
  }
  return times;
}

// What ffmpeg says while decoding the first video track of `file` at the
// times stored in it.
std::string decodingComplaints(const std::string& file) {
  std::vector<std::string> args = {"-v",   "warning", "-i",        file,
                                   "-map", "0:v:0",   "-fps_mode", "passthrough"};
  const auto timeBase = ownVideoTimeBase(file);
  args.insert(args.end(), timeBase.begin(), timeBase.end());
  args.insert(args.end(), {"-f", "null", "-"});
  return ffmpeg(args).err;
}

void expectSameTimes(const std::vector<double>& copy, const std::vector<double>& expected,
                     const std::string& what, double tolerance = kExact) {
  ASSERT_EQ(copy.size(), expected.size()) << what << ": frames";
  for (std::size_t i = 0; i < copy.size(); ++i) {
    EXPECT_NEAR(copy[i], expected[i], tolerance) << what << ": frame " << i;
  }
}

struct Source {
  const char* file;
  std::size_t frames;  // that the source presents
  // Frames at a constant rate from `first`, for a source whose times
  // ffprobe cannot tell: in AVI the last reference frames have no timestamp
  // and leave the decoder only when it is flushed (after the reorder delay:
  // one frame for MPEG-4 Part 2, two for this H.264). Zero: as ffprobe says.
  double first = 0;
  double step = 0;
  // How closely the copy keeps the times: the movie delays a first frame
  // that starts late by whole milliseconds.
  double tolerance = kExact;
};

std::vector<double> presented(const Source& s) {
  if (s.step == 0) return shownTimes(source(s.file));
  std::vector<double> times;
  for (std::size_t i = 0; i < s.frames; ++i) times.push_back(s.first + s.step * i);
  return times;
}

class CopyTimestamps : public ::testing::TestWithParam<Source> {};

TEST_P(CopyTimestamps, TrimOfTheWholeFileShowsEveryFrameAtItsTime) {
  const std::string in = source(GetParam().file);
  const std::vector<double> original = presented(GetParam());
  ASSERT_EQ(original.size(), GetParam().frames);
  ScratchDir dir;
  const std::string out = dir.file("out.mp4");
  const ToolResult r = runTool({"trim", in, out, "0", "10"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(decodingComplaints(out), "");
  expectSameTimes(shownTimes(out), original, "trim", GetParam().tolerance);
  // Frames the tool times itself (AVI) may start at the very end the
  // container states: the last one is still shown for a whole frame,
  // whatever the movie's time scale, and the file lasts what the trim
  // printed within a frame (the printed length rounded to 0.01 s).
  if (GetParam().step > 0) {
    const double movie = movieHeaderSeconds(out);
    EXPECT_GE(movie, original.back() + GetParam().step - 1e-3) << "the last frame is cut short";
    EXPECT_NEAR(movie, std::atof(r.out.c_str()), GetParam().step + 0.005);
  }
}

TEST_P(CopyTimestamps, JoinShowsEveryFrameOfBothInputsInOrder) {
  const std::string in = source(GetParam().file);
  const std::vector<double> original = presented(GetParam());
  ASSERT_EQ(original.size(), GetParam().frames);
  ScratchDir dir;
  const std::string out = dir.file("out.mp4");
  const ToolResult r = runTool({"join", out, in, in});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(decodingComplaints(out), "");
  const std::vector<double> copy = shownTimes(out);
  ASSERT_EQ(copy.size(), 2 * original.size());
  const std::vector<double> first(copy.begin(), copy.begin() + std::ssize(original));
  expectSameTimes(first, original, "first input", GetParam().tolerance);
  // The second input follows the first's stated length, placed on the
  // output's frame grid when its time base is coarse (AVI's is the frame
  // rate); its frames keep their spacing.
  const double length = std::atof(r.out.c_str()) / 2;
  const double offset = copy[original.size()] - original.front();
  EXPECT_NEAR(offset, length, 0.05);
  EXPECT_GT(copy[original.size()], copy[original.size() - 1]);
  std::vector<double> second(copy.begin() + std::ssize(original), copy.end());
  for (double& t : second) t -= offset;
  expectSameTimes(second, original, "second input", GetParam().tolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, CopyTimestamps,
    ::testing::Values(Source{"negative-offsets.mov", 5}, Source{"open-gop-cut.mp4", 60},
                      Source{"mpeg4-mp3.avi", 50, 0.04, 0.04},
                      Source{"h264-mp3.avi", 50, 0.08, 0.04},
                      Source{"xvid-packed-mp3.avi", 88, 5 * 1001 / 30000.0, 1001 / 30000.0, 1e-3},
                      Source{"vfr-short-last.mp4", 25}),
    [](const auto& info) {
      std::string name = info.param.file;
      for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

// The frame at the end stays as long as the source shows it, 9 ms (up to
// the trim's end, which is on a grid of 1/600 s), not its stored 40 ms.
TEST(CopyTimestamps, ALastFrameShownBrieflyKeepsItsShortTime) {
  ScratchDir dir;
  const std::string out = dir.file("out.mp4");
  const ToolResult r = runTool({"trim", source("vfr-short-last.mp4"), out, "0", "10"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1.01\n");
  EXPECT_NEAR(movieHeaderSeconds(out), 1.009, 1.0 / 600);
}

// A cut in the middle of an AVI, from a key frame on, keeps its MP3 sound,
// which lasts as the picture does, and decodes cleanly from its start (Xvid
// marks the placeholder after a key frame as a key frame too).
TEST(CopyTimestamps, TrimsInsideAnAviDecodeCleanlyWithTheirSound) {
  const struct {
    const char* file;
    const char* tracks;
  } cases[] = {{"mpeg4-mp3.avi", "mpeg4\nmp3"},
               {"xvid-packed-mp3.avi", "mpeg4\nmp3"},
               {"h264-mp3.avi", "h264\nmp3"}};
  for (const auto& c : cases) {
    for (const char* start : {"0.5", "1.3"}) {
      const std::string what = std::string(c.file) + " from " + start;
      ScratchDir dir;
      const std::string out = dir.file("out.mp4");
      const ToolResult r = runTool({"trim", source(c.file), out, start, "0.6"});
      ASSERT_EQ(r.status, 0) << what << ": " << r.err;
      EXPECT_EQ(probeValue(out, "stream=codec_name"), c.tracks) << what;
      EXPECT_NEAR(probeSeconds(out, "stream=duration", "a:0"), 0.6, 0.03) << what;
      EXPECT_EQ(decodingComplaints(out), "") << what;
    }
  }
}

// The sound of a cut whose picture ends first is cut to where it stops
// (0.992 s): its media header states what that edit shows in the movie's
// milliseconds on every release, not the sum of its frames' durations, nor
// what a finer movie time scale that a newer muxer picks would show.
TEST(CopyTimestamps, ACutSoundsMediaHeaderStatesWhatItsEditShows) {
  ScratchDir dir;
  const std::string out = dir.file("out.mp4");
  const ToolResult r = runTool({"trim", source("h264-mp3.avi"), out, "0.5", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  const double sound = mediaHeaderSeconds(out, 1) * 1000;
  EXPECT_NEAR(sound, 992, 0.5 * 1000 / 44100);  // half a tick
}

// The sizes of the first video track's packets as stored, and as they are
// once libavcodec's filter has unpacked every packed B-picture.
std::pair<std::vector<std::string>, std::vector<std::string>> packetSizes(const std::string& file) {
  const auto sizes = [&](std::vector<std::string> filter) {
    std::vector<std::string> args = {"-i", file, "-map", "0:v:0", "-c", "copy"};
    args.insert(args.end(), filter.begin(), filter.end());
    args.insert(args.end(), {"-f", "framemd5", "-"});
    std::vector<std::string> result;
    std::stringstream lines(ffmpeg(args).out);
    for (std::string line; std::getline(lines, line);) {
      if (line.empty() || line[0] == '#') continue;
      // stream, dts, pts, duration, size, hash
      std::stringstream fields(line);
      std::string field;
      for (int i = 0; i < 5; ++i) std::getline(fields, field, ',');
      result.push_back(field);
    }
    return result;
  };
  return {sizes({}), sizes({"-bsf:v", "mpeg4_unpack_bframes"})};
}

// Xvid's packed B-pictures are stored one picture a sample: newer decoders
// drop a B-picture that shares its packet, older ones unpacked it
// themselves, so a copy that keeps them packed would show fewer pictures on
// some releases than on others.
TEST(CopyTimestamps, APackedXvidStreamIsCopiedUnpacked) {
  const auto [packed, unpacked] = packetSizes(source("xvid-packed-mp3.avi"));
  ASSERT_NE(packed, unpacked) << "the source holds no packed picture";
  ScratchDir dir;
  const std::string out = dir.file("out.mp4");
  ASSERT_EQ(runTool({"trim", source("xvid-packed-mp3.avi"), out, "0", "10"}).status, 0);
  const auto [stored, once] = packetSizes(out);
  EXPECT_EQ(stored, once);
  EXPECT_EQ(stored, unpacked);
}

// frame and render show a packed stream's B-pictures as they show the same
// stream unpacked, on releases whose decoder no longer unpacks them too.
TEST(CopyTimestamps, FrameAndRenderShowEveryPictureOfAPackedXvidStream) {
  const std::string packed = source("xvid-packed-mp3.avi"), unpacked = source("xvid-unpacked.avi");
  ScratchDir dir;
  for (int i = 0; i < 9; ++i) {
    const std::string time = std::to_string((i + 0.5) * 1001 / 30000.0);
    ASSERT_EQ(runTool({"frame", packed, dir.file("packed.png"), time}).status, 0) << time;
    ASSERT_EQ(runTool({"frame", unpacked, dir.file("unpacked.png"), time}).status, 0) << time;
    EXPECT_TRUE(readFile(dir.file("packed.png")) == readFile(dir.file("unpacked.png"))) << time;
  }
  std::vector<std::vector<std::string>> rendered;
  for (const std::string& in : {packed, unpacked}) {
    writeFile(dir.file("project.json"), R"({"output": "out.mp4", "clips": [{"file": ")" + in +
                                            R"(", "start": 0.2, "duration": 0.5}]})");
    const ToolResult r = runTool({"render", "project.json"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    rendered.push_back(videoHashes(dir.file("out.mp4")));
  }
  EXPECT_EQ(rendered[0], rendered[1]);
}

}  // namespace
}  // namespace corvana::testing
