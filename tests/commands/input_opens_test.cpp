// Every command opens each input file once: one demuxer, which reads the
// file's first frames once, and for an MPEG-4 file one plain descriptor more
// for its boxes and the bytes a copy takes from it. Counted by a preloaded
// library (tests/opens/count_opens.cpp) in the tool as it runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/run_tool.h"
#include "support/running_tool.h"

namespace corvana::testing {
namespace {

struct Opens {
  int demuxers = -1;
  int descriptors = -1;
};

// Runs the tool with `args`, in which "IN" stands for `input`, counting the
// opens of `input`.
Opens opensOf(const std::string& input, std::vector<std::string> args, const ScratchDir& dir) {
  for (auto& arg : args) {
    if (arg == "IN") arg = input;
  }
  const std::string report = dir.file("opens.txt");
  RunningTool tool(args, {std::string("LD_PRELOAD=") + CORVANA_COUNT_OPENS,
                          "CORVANA_TEST_OPENS_OF=" + input, "CORVANA_TEST_OPENS_REPORT=" + report});
  const FinishedTool result = tool.finish(120000);
  EXPECT_EQ(result.status, 0) << result.err;
  Opens opens;
  if (std::sscanf(readFile(report).c_str(), "demuxers %d descriptors %d", &opens.demuxers,
                  &opens.descriptors) != 2) {
    ADD_FAILURE() << "no report from the preloaded library";
  }
  return opens;
}

TEST(InputOpens, EachCommandOpensEachInputOnce) {
  ScratchDir dir;
  const std::string out = dir.file("out.mp4");
  struct Case {
    const char* what;
    const char* file;
    std::vector<std::string> args;
    int descriptors;  // the demuxer's, and an MPEG-4 file's box reader
  };
  const std::vector<Case> cases = {
      {"probe", "basic.mp4", {"probe", "IN"}, 2},
      {"probe", "corpus/matroska.mkv", {"probe", "IN"}, 1},
      {"trim", "gop.mp4", {"trim", "IN", out, "0.5", "1"}, 2},
      {"trim", "mp4_fragmented.mp4", {"trim", "IN", out, "0.5", "1"}, 2},
      // Read packet by packet: the video seeks to its key frame, the sound
      // to its own start, and both read on from one demuxer.
      {"trim", "corpus/matroska.mkv", {"trim", "IN", out, "0.5", "1"}, 1},
      {"trim", "corpus/mpegts.ts", {"trim", "IN", out, "0.5", "1"}, 1},
      {"trim", "timestamps/h264-mp3.avi", {"trim", "IN", out, "0.5", "1"}, 1},
      {"trim", "corpus/adts.aac", {"trim", "IN", out, "0.5", "1"}, 1},
      // The second use of a file starts over at its beginning while the
      // first one's sound is still being read near its end.
      {"join", "basic.mp4", {"join", out, "IN", "IN"}, 2},
      {"join", "corpus/matroska.mkv", {"join", out, "IN", "IN", "IN"}, 1},
      {"join", "corpus/mpegts.ts", {"join", out, "IN", "IN"}, 1},
      {"frame", "basic.mp4", {"frame", "IN", dir.file("out.png"), "1"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " " + c.file);
    const Opens opens = opensOf(fixture(c.file), c.args, dir);
    EXPECT_EQ(opens.demuxers, 1);
    EXPECT_EQ(opens.descriptors, c.descriptors);
  }
}

TEST(InputOpens, RenderOpensOneDemuxerPerDecodedTrackBesideTheAsset) {
  // The render decodes the picture and the sound of a clip at different
  // places and times, each from a demuxer of its own; the asset that
  // measured the clip keeps its own open.
  ScratchDir dir;
  const std::string input = fixture("basic.mp4");
  const std::string project = dir.file("project.json");
  writeFile(project, "{\"output\": \"" + dir.file("out.mp4") + "\", \"aspect\": \"1:1\", " +
                         "\"clips\": [{\"file\": \"" + input +
                         "\", \"start\": 0.5, \"duration\": 1}]}");
  const Opens opens = opensOf(input, {"render", project}, dir);
  EXPECT_EQ(opens.demuxers, 3);
  EXPECT_EQ(opens.descriptors, 4);
}

}  // namespace
}  // namespace corvana::testing
