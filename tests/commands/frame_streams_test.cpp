// Frames of streams whose container's index or stated length cannot be
// taken at its word: MPEG program streams, a transport stream with junk
// before it, camera QuickTime movies with one key frame and PCM sound. The
// frame command must give a picture wherever the decoder gives one.

#include <gtest/gtest.h>

#include <cmath>

#include "commands/written_media.h"

namespace corvana::testing {
namespace {

struct StreamCase {
  const char* file;
  const char* time;
  double rate;  // frames per second; frame n has luma 16 + 2n
};

void PrintTo(const StreamCase& c, std::ostream* os) {
  *os << c.file << " at " << c.time;
}

// The frame a PNG shows, by its grey.
int clockFrame(const std::string& png) {
  const std::string grey =
      ffmpeg({"-i", png, "-vf", "crop=8:8:0:0,scale=1:1,format=gray", "-f", "rawvideo", "-"}).out;
  if (grey.empty()) return -1;
  return static_cast<int>(std::lround(static_cast<unsigned char>(grey[0]) * 219.0 / 255.0 / 2.0));
}

class FrameStreamTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(FrameStreamTest, GivesAFrameWithinTheToleranceOfTheTime) {
  const StreamCase& c = GetParam();
  ScratchDir dir;
  const std::string out = dir.file("frame.png");
  const auto result = runTool({"frame", fixture(c.file), out, c.time});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "ok\n");
  const int frame = clockFrame(out);
  // Within 0.15 s either way, and a frame's length for where the program
  // stream's picture starts after its sound.
  EXPECT_LE(std::abs(frame / c.rate - std::atof(c.time)), 0.15 + 1 / c.rate) << frame;
}

INSTANTIATE_TEST_SUITE_P(
    Streams, FrameStreamTest,
    ::testing::Values(
        StreamCase{"stream_program.ps", "0.07", 25}, StreamCase{"stream_program.ps", "0.6", 25},
        StreamCase{"stream_program.mpg", "0.07", 25}, StreamCase{"stream_program.mpg", "0.6", 25},
        // Its length is estimated at 0.05 s from the last pack's timestamps.
        StreamCase{"stream_program_large_packs.mpg", "0.5", 25},
        StreamCase{"stream_program_large_packs.mpg", "0.9", 25},
        StreamCase{"stream_short.ps", "0.07", 30}, StreamCase{"stream_short.ps", "0.15", 30},
        StreamCase{"stream_short.mpg", "0.07", 30}, StreamCase{"stream_junk.ts", "0.07", 25},
        StreamCase{"stream_junk.ts", "0.6", 25}, StreamCase{"stream_one_key.mov", "1.5", 50},
        // Its index calls every frame a key frame; the stream has one.
        StreamCase{"stream_no_sync_table.mov", "0.5", 50},
        StreamCase{"stream_no_sync_table.mov", "1.5", 50}),
    [](const auto& info) {
      std::string name = std::string(info.param.file) + "_" + info.param.time;
      for (auto& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

// Past its real end the large-pack stream is refused with where it ends,
// found by reading rather than from the estimate.
TEST(FrameStreamTest, PastTheEndOfAnEstimatedLengthNamesTheRealEnd) {
  ScratchDir dir;
  const auto result =
      runTool({"frame", fixture("stream_program_large_packs.mpg"), dir.file("f.png"), "1.5"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(
      result.err.rfind("frame failed: time 1.50 s is past the end of the video (it ends at 0.9", 0),
      0u)
      << result.err;
}

}  // namespace
}  // namespace corvana::testing
