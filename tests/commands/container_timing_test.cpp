// Copies and lengths of containers whose timing contradicts itself or counts
// from another origin (fixtures/media/container_timing.sh): whatever trim,
// join and probe print is what the written file lasts, as ffprobe and the
// decoders see it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/written_media.h"
#include "support/run_tool.h"

namespace corvana::testing {
namespace {

std::string source(const std::string& name) {
  return fixture("container_timing/" + name);
}

// The printed line as seconds, after checking that the command succeeded.
double printedSeconds(const ToolResult& result) {
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  return std::atof(result.out.c_str());
}

struct Range {
  const char* start;
  const char* duration;
};

// MP3 that the demuxer stamps a tick apart while each frame lasts 26 ms:
// the copy times it by the frames, so that it is there wherever the range
// lies and plays as long as the trim says, at its own speed.
TEST(ContainerTiming, SoundStampedFasterThanItPlaysIsTimedByItsFrames) {
  const std::string in = source("mp3-header-rate.avi");
  for (const Range& range : {Range{"0", "0.5"}, Range{"0.2", "0.5"}, Range{"1.5", "1"}}) {
    SCOPED_TRACE(std::string(range.start) + " " + range.duration);
    ScratchDir dir;
    const std::string out = dir.file("out.mp4");
    const double printed = printedSeconds(runTool({"trim", in, out, range.start, range.duration}));
    ASSERT_EQ(probeValue(out, "stream=codec_type"), "video\naudio");
    EXPECT_NEAR(probeSeconds(out, "format=duration"), printed, 0.006);
    EXPECT_NEAR(probeSeconds(out, "stream=duration", "a:0"), printed, 0.006);
    // The decoder plays every frame it is given: 2 s of sound squeezed into
    // the range would decode to 2 s. Within one MP3 frame either way.
    const double heard = static_cast<double>(decodedAudio(out).size()) / 48000;
    EXPECT_NEAR(heard, printed, 0.03);
  }
}

struct StartCase {
  const char* file;
  Range range;
  double written;           // the length the output lasts
  bool video;               // whether a picture is on screen in the range
  std::size_t sourceFrame;  // the source's frame the copy opens with
};

// The start moves back onto the frame on screen there only when that frame
// is an ordinary one; a long frame (a slow-motion recording's first) opens
// the copy from the start itself, and video that ended before the start is
// not copied at all.
TEST(ContainerTiming, TrimWritesWhatItPrintsWhereverTheStartFalls) {
  const double frame = 1.0 / 30;
  for (const StartCase& c : {
           // Inside the first frame, which lasts 0.333 s, and before the next.
           StartCase{"long-first-frame.mp4", {"0.11", "0.26"}, 0.26, true, 0},
           StartCase{"long-first-frame.mp4", {"0.05", "0.26"}, 0.26, true, 0},
           // Half-way through an ordinary frame: the copy opens with it.
           StartCase{"long-first-frame.mp4", {"0.35", "0.1"}, 0.1 + (0.35 - 10 * frame), true, 1},
           // The last of the 1 ms pictures ended at 0.07 s.
           StartCase{"brief-video.mkv", {"0.2", "0.5"}, 0.5, false, 0},
       }) {
    SCOPED_TRACE(std::string(c.file) + " " + c.range.start);
    ScratchDir dir;
    const std::string in = source(c.file);
    const std::string out = dir.file("out.mp4");
    const double printed =
        printedSeconds(runTool({"trim", in, out, c.range.start, c.range.duration}));
    EXPECT_NEAR(printed, std::atof(c.range.duration), 0.005);
    EXPECT_NEAR(probeSeconds(out, "format=duration"), c.written, 0.002);
    if (!c.video) {
      EXPECT_EQ(probeValue(out, "stream=codec_type"), "audio");
      continue;
    }
    EXPECT_NEAR(probeSeconds(out, "stream=duration", "v:0"), c.written, 0.002);
    EXPECT_NEAR(probeSeconds(out, "frame=best_effort_timestamp_time", "v:0"), 0, 1e-4);
    const std::vector<std::string> copied = videoHashes(out);
    const std::vector<std::string> original = videoHashes(in);
    ASSERT_FALSE(copied.empty());
    ASSERT_GT(original.size(), c.sourceFrame);
    EXPECT_EQ(copied.front(), original[c.sourceFrame]);
  }
}

// An FLV whose first timestamp is 84 ms while its header says where it
// ends counted from 0: its length is the 3 s its media lasts from its first
// frame, for probe, trim and join alike.
TEST(ContainerTiming, ALengthStatedFromZeroCountsFromTheFirstFrame) {
  const std::string in = source("late-start.flv");
  EXPECT_EQ(runTool({"probe", in}).out, "3.00\n");

  ScratchDir dir;
  const std::string trimmed = dir.file("trimmed.mp4");
  EXPECT_EQ(runTool({"trim", in, trimmed, "2.5", "1"}).out, "0.50\n");
  EXPECT_NEAR(probeSeconds(trimmed, "format=duration"), 0.5, 0.002);
  EXPECT_NEAR(probeSeconds(trimmed, "stream=duration", "v:0"), 0.5, 0.002);

  const std::string joined = dir.file("joined.mp4");
  EXPECT_EQ(runTool({"join", joined, in, in}).out, "6.00\n");
  EXPECT_NEAR(probeSeconds(joined, "format=duration"), 6, 0.002);
  EXPECT_NEAR(probeSeconds(joined, "stream=duration", "v:0"), 6, 0.002);
  EXPECT_EQ(videoHashes(joined).size(), 2 * videoHashes(in).size());
}

// MPEG-4 movies whose first frame is shown 67 ms into their timeline (no
// edit list): they count from that frame, so that they last what their
// media lasts and a copy opens with it rather than with an empty edit.
TEST(ContainerTiming, AMovieWhoseTracksStartLateCountsFromItsFirstFrame) {
  for (const char* name : {"late-first-frame.mp4", "late-first-frame-fragmented.mp4"}) {
    SCOPED_TRACE(name);
    const std::string in = source(name);
    EXPECT_EQ(runTool({"probe", in}).out, "2.00\n");
    ScratchDir dir;
    const std::string joined = dir.file("joined.mp4");
    EXPECT_EQ(runTool({"join", joined, in, in}).out, "4.00\n");
    EXPECT_NEAR(probeSeconds(joined, "format=duration"), 4, 0.002);
    EXPECT_NEAR(probeSeconds(joined, "stream=duration", "v:0"), 4, 0.002);
    EXPECT_NEAR(probeSeconds(joined, "stream=start_time", "v:0"), 0, 0.002);
    EXPECT_EQ(videoHashes(joined).size(), 120u);
    const std::string trimmed = dir.file("trimmed.mp4");
    EXPECT_EQ(runTool({"trim", in, trimmed, "1.5", "1"}).out, "0.50\n");
    EXPECT_NEAR(probeSeconds(trimmed, "format=duration"), 0.5, 0.002);
    const std::vector<std::string> original = videoHashes(in);
    const std::vector<std::string> copied = videoHashes(trimmed);
    ASSERT_EQ(copied.size(), 15u);
    EXPECT_EQ(copied.front(), original[45]);
    EXPECT_EQ(copied.back(), original.back());
  }
}

// Matroska video whose segment states 0.2 s more than its frames: copied
// packet by packet, its last frame is held to the length printed, as a copy
// built from an MPEG-4 index holds it.
TEST(ContainerTiming, TheMuxedCopyHoldsTheLastFrameToThePrintedEnd) {
  const std::string in = source("stated-longer.mkv");
  ScratchDir dir;
  const std::string out = dir.file("out.mp4");
  EXPECT_EQ(runTool({"trim", in, out, "0", "5"}).out, "1.20\n");
  EXPECT_NEAR(probeSeconds(out, "format=duration"), 1.2, 0.002);
  EXPECT_NEAR(probeSeconds(out, "stream=duration", "v:0"), 1.2, 0.002);
  EXPECT_EQ(videoHashes(out, true), videoHashes(in, true));
}

}  // namespace
}  // namespace corvana::testing
