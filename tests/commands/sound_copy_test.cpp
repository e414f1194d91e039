#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "commands/written_media.h"
#include "support/run_tool.h"

// Trim and join of unusual sound tracks and containers: the length the
// command prints is the length of the file it writes, as ffprobe reads the
// movie and its sound track, and a gap that silence can fill decodes as
// silence rather than as a jump in the timestamps.
namespace corvana::testing {
namespace {

struct SoundCase {
  const char* name;
  const char* file;                   // in sound/
  std::vector<std::string> operands;  // after the output: "join" takes the file twice
  bool decodesToTheEnd;               // silence fills every gap, so decoding gives the whole length
};

void PrintTo(const SoundCase& c, std::ostream* os) {
  *os << c.name;
}

std::string caseName(const ::testing::TestParamInfo<SoundCase>& info) {
  return info.param.name;
}

class SoundCopy : public ::testing::TestWithParam<SoundCase> {};

TEST_P(SoundCopy, WritesTheLengthItPrints) {
  const SoundCase& c = GetParam();
  ScratchDir dir;
  const std::string out = dir.file("copy.mp4");
  const std::string in = fixture(std::string("sound/") + c.file);
  std::vector<std::string> args;
  if (c.operands.empty()) {
    args = {"join", out, in, in};
  } else {
    args = {"trim", in, out};
    args.insert(args.end(), c.operands.begin(), c.operands.end());
  }
  const auto result = runTool(args);
  ASSERT_EQ(result.status, 0) << result.err;
  const double printed = std::atof(result.out.c_str());
  // Printed to two decimals; the file is exact to the millisecond.
  EXPECT_NEAR(probeSeconds(out, "format=duration"), printed, 0.0051);
  EXPECT_NEAR(probeSeconds(out, "stream=duration", "a:0"), printed, 0.0051);
  if (c.decodesToTheEnd) {
    // Decoders may add up to a frame of padding at the end.
    const double decoded = static_cast<double>(decodedAudio(out).size()) / 48000;
    EXPECT_GT(decoded, printed - 0.006);
    EXPECT_LT(decoded, printed + 0.07);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sound, SoundCopy,
    ::testing::Values(
        // Each sample holds six frames of 256 samples; the demuxer reads one.
        SoundCase{"eac3_trim", "eac3-one-block.mp4", {"0", "0.5"}, false},
        SoundCase{"eac3_join", "eac3-one-block.mp4", {}, false},
        // The movie states 1.5 s of which 1.0 s sounds: silence follows.
        SoundCase{"opus_trim_whole", "opus-long-header.mp4", {"0", "1.5"}, true},
        SoundCase{"opus_join", "opus-long-header.mp4", {}, true},
        // 64 ms frames: a seam cut on whole frames leaves the end short.
        SoundCase{"aac_16k_join", "aac-mono-16k.m4a", {}, true},
        // Matroska times these frames only by their start.
        SoundCase{"alac_mka_trim", "alac.mka", {"0.3", "0.6"}, false},
        SoundCase{"alac_mka_join", "alac.mka", {}, false},
        SoundCase{"flac_mka_join", "flac.mka", {}, false},
        // Containers that state more than their media holds; MPEG-TS sound
        // states its set-up in each frame's ADTS header, and so must its silence.
        SoundCase{"flv_join", "h264-aac.flv", {}, true},
        SoundCase{"subtitled_mkv_join", "subtitled.mkv", {}, true},
        SoundCase{"short_sound_ts_join", "short-sound.ts", {}, true},
        // Described by the muxer from the first packet's major sync.
        SoundCase{"truehd_trim", "truehd.mp4", {"0", "0.5"}, false},
        // Starting between two major syncs, where the stream does not say its
        // format: the next one describes it.
        SoundCase{"truehd_trim_between_syncs", "truehd.mp4", {"0.4", "0.5"}, false},
        SoundCase{"truehd_mkv_trim_between_syncs", "truehd.mkv", {"0.4", "0.5"}, false},
        SoundCase{"truehd_join", "truehd.mp4", {}, false}),
    caseName);

// A raw stream whose last frame stops short of what its header says: a join
// that puts it between two inputs leaves it out, so that the sound decodes
// cleanly through the seam (an AC-3 decoder failed there, "bandwidth code =
// 62 > 60", and took frames after it along).
TEST(SoundCopy, LeavesOutACutLastFrameAtASeam) {
  for (const char* file : {"cut-last-frame.ac3", "cut-last-frame.eac3", "cut-last-frame.adts"}) {
    ScratchDir dir;
    const std::string out = dir.file("joined.mp4");
    const std::string in = fixture(std::string("sound/") + file);
    const auto result = runTool({"join", out, in, in});
    ASSERT_EQ(result.status, 0) << file << ": " << result.err;
    // Up to the last input's own cut frame, which ends the file as it ends
    // the input. ffprobe stops reading at the interval's end; the ffmpeg
    // command line of newer releases hands its decoders packets past its
    // -t, the last one among them.
    const std::string through = std::to_string(std::atof(result.out.c_str()) - 0.1);
    const auto decoded =
        runProgram(onPath("ffprobe"), {"-v", "error", "-read_intervals", "%+" + through,
                                       "-show_entries", "frame=pts", "-of", "csv", out});
    EXPECT_EQ(decoded.err, "") << file;
    EXPECT_NEAR(probeSeconds(out, "stream=duration", "a:0"), std::atof(result.out.c_str()), 0.0051)
        << file;
  }
}

// A codec that the libraries cannot name is refused as unknown, naming the
// input and not the output, before anything is written.
TEST(SoundRefusal, NamesAnUnknownCodecAndTheInput) {
  ScratchDir dir;
  const std::string out = dir.file("copy.mp4");
  const auto result = runTool({"trim", fixture("sound/unknown-codec.mkv"), out, "0", "0.5"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "export failed: the audio of " + fixture("sound/unknown-codec.mkv") +
                " is in a codec that is not known here, so it cannot be stored in an MPEG-4 "
                "file\n");
  EXPECT_EQ(access(out.c_str(), F_OK), -1);
}

}  // namespace
}  // namespace corvana::testing
