// Library calls that fail, as they do on real machines and real files:
// running out of memory is a failure like any other (a command ends with its
// one-line message and status 1, never by a signal), and a file that refuses
// to seek is read from its start rather than from the wrong place.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "commands/written_media.h"
#include "support/run_tool.h"
#include "support/running_tool.h"

namespace corvana::testing {
namespace {

TEST(AllocationFailure, EveryFrameAllocationThatFailsEndsInAMessage) {
  ScratchDir dir;
  const std::string project = dir.file("project.json");
  writeFile(project, "{\"output\": \"" + dir.file("out.mp4") + "\", \"aspect\": \"1:1\", " +
                         "\"clips\": [{\"file\": \"" + fixture("hdr_hlg.mp4") +
                         "\", \"start\": 0, \"duration\": 0.1, \"text\": \"hi\"}]}");
  struct Command {
    const char* name;
    std::vector<std::string> args;
    const char* prefix;
  };
  const std::vector<Command> commands = {
      {"render", {"render", project}, "render failed: "},
      {"frame", {"frame", fixture("hdr_hlg.mp4"), dir.file("out.png"), "0.5"}, "frame failed: "},
  };
  for (const Command& command : commands) {
    // Each of our allocations in turn, until the command makes fewer than n
    // (it then succeeds; a short render makes about ten).
    bool succeeded = false;
    for (int n = 1; n <= 64 && !succeeded; ++n) {
      SCOPED_TRACE(::testing::Message() << command.name << ", allocation " << n);
      RunningTool tool(command.args, {std::string("LD_PRELOAD=") + CORVANA_LIBRARY_FAULTS,
                                      "CORVANA_TEST_FAIL_FRAME_ALLOC=" + std::to_string(n)});
      const FinishedTool result = tool.finish(60000);
      ASSERT_FALSE(result.hung);
      ASSERT_NE(result.status, -1) << "died by a signal: " << result.err;
      succeeded = result.status == 0;
      if (succeeded) continue;
      EXPECT_EQ(result.status, 1);
      // Said as what it is, not blamed on the file.
      EXPECT_EQ(result.err, std::string(command.prefix) + "out of memory\n");
    }
    EXPECT_TRUE(succeeded) << command.name;
  }
}

TEST(AllocationFailure, ARenderOfSeveralSegmentsFailsWholeAndLeavesNothingBehind) {
  // Two segments, drawn side by side by two workers where the machine has
  // the cores: an allocation that fails in either ends the render with the
  // same message, and neither the movie nor a temporary file is left.
  ScratchDir dir;
  const std::string project = dir.file("project.json");
  writeFile(project, "{\"output\": \"" + dir.file("out.mp4") + "\", \"clips\": [{\"file\": \"" +
                         fixture("parts_street.mp4") + "\", \"start\": 0, \"duration\": 12}]}");
  for (const int n : {2, 4, 7, 10, 13}) {
    SCOPED_TRACE(::testing::Message() << "allocation " << n);
    RunningTool tool({"render", project}, {std::string("LD_PRELOAD=") + CORVANA_LIBRARY_FAULTS,
                                           "CORVANA_TEST_FAIL_FRAME_ALLOC=" + std::to_string(n)});
    const FinishedTool result = tool.finish(60000);
    ASSERT_FALSE(result.hung);
    ASSERT_EQ(result.status, 1) << result.out;
    EXPECT_EQ(result.err, "render failed: out of memory\n");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"project.json"});
  }
}

// Memory that runs out while a file or a codec is opened is said as such by
// every command, never as a file that cannot be opened or a codec that is
// not supported, and never turns a render's clip black.
TEST(OpeningFailure, MemoryThatRunsOutWhileOpeningIsSaidSo) {
  ScratchDir dir;
  const std::string input = fixture("basic.mp4");
  const std::string project = dir.file("project.json");
  writeFile(project, "{\"output\": \"" + dir.file("out.mp4") + "\", \"clips\": [{\"file\": \"" +
                         input + "\", \"start\": 0, \"duration\": 1}]}");
  struct Case {
    const char* fault;  // what fails: the demuxer's or a codec's opening
    std::vector<std::string> args;
    std::string err;  // empty: the command does not open what fails, and succeeds
  };
  const std::vector<Case> cases = {
      {"input", {"probe", input}, "probe failed: " + input + ": out of memory\n"},
      {"input",
       {"trim", input, dir.file("out.mp4"), "0", "1"},
       "export failed: " + input + ": out of memory\n"},
      {"input",
       {"join", dir.file("out.mp4"), input},
       "join failed: " + input + ": out of memory\n"},
      {"input",
       {"frame", input, dir.file("out.png"), "1"},
       "frame failed: cannot open " + input + ": out of memory\n"},
      {"input", {"render", project}, "render failed: cannot read " + input + ": out of memory\n"},
      {"codec", {"trim", input, dir.file("out.mp4"), "0", "1"}, ""},
      {"codec",
       {"frame", input, dir.file("out.png"), "1"},
       "frame failed: cannot decode the h264 video of " + input + ": out of memory\n"},
      {"codec",
       {"render", project},
       "render failed: cannot start the H.264 encoder: out of memory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.fault << ": " << c.args[0]);
    RunningTool tool(c.args, {std::string("LD_PRELOAD=") + CORVANA_LIBRARY_FAULTS,
                              std::string("CORVANA_TEST_FAIL_OPENING=") + c.fault});
    const FinishedTool result = tool.finish(60000);
    ASSERT_FALSE(result.hung);
    if (c.err.empty()) {
      EXPECT_EQ(result.status, 0) << result.err;
    } else {
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.err, c.err);
      EXPECT_EQ(result.out, "");
    }
    for (const auto& entry : dir.entries()) {
      if (entry != "project.json") std::filesystem::remove(dir.file(entry));
    }
  }
}

// The stored luma (16-235) at the centre of the output's picture at `seconds`.
int lumaAt(const std::string& file, double seconds) {
  const auto out = ffmpeg({"-ss", std::to_string(seconds), "-i", file, "-frames:v", "1", "-vf",
                           "extractplanes=y,crop=2:2", "-f", "rawvideo", "-"})
                       .out;
  return out.empty() ? -1 : static_cast<unsigned char>(out[0]);
}

TEST(SeekFailure, FramesComeFromTheAskedTimeWhenTheFileRefusesToSeek) {
  // The clock clip's luma is 16 + 2 x its frame number (30 fps). The second
  // clip goes back in the same file, which takes a seek on the same track.
  ScratchDir dir;
  const std::string project = dir.file("project.json");
  const std::string clock = fixture("frame_clock.mp4");
  writeFile(project, "{\"output\": \"" + dir.file("out.mp4") + "\", \"clips\": [" +
                         "{\"file\": \"" + clock + "\", \"start\": 2, \"duration\": 0.5}, " +
                         "{\"file\": \"" + clock + "\", \"start\": 0.5, \"duration\": 0.5}]}");
  RunningTool tool({"render", project}, {std::string("LD_PRELOAD=") + CORVANA_LIBRARY_FAULTS,
                                         "CORVANA_TEST_FAIL_SEEKS=1"});
  const FinishedTool result = tool.finish(60000);
  ASSERT_EQ(result.status, 0) << result.err;
  // The output frame after 0.25 s (frame 8) shows source frame 68; the one
  // after 0.75 s (frame 23) source frame 15 + 8 = 23, where a decoder that
  // carried on from 2.5 s would show frame 75 or later.
  EXPECT_NEAR(lumaAt(dir.file("out.mp4"), 0.25), 16 + 2 * 68, 4);
  EXPECT_NEAR(lumaAt(dir.file("out.mp4"), 0.75), 16 + 2 * 23, 4);
}

}  // namespace
}  // namespace corvana::testing
