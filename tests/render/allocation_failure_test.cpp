// Running out of memory is a failure like any other: wherever a frame cannot
// be allocated, in our code or inside the libraries, a command ends with its
// one-line message and status 1 (or succeeds, where the libraries recover),
// and never dies by a signal.
#include <gtest/gtest.h>

#include <string>

#include "support/run_tool.h"
#include "support/running_tool.h"

namespace corvana::testing {
namespace {

int firstLineCount(const std::string& text) {
  int lines = 0;
  for (char c : text) lines += c == '\n';
  return lines;
}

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
      RunningTool tool(command.args, {std::string("LD_PRELOAD=") + CORVANA_FAIL_FRAME_ALLOC,
                                      "CORVANA_TEST_FAIL_FRAME_ALLOC=" + std::to_string(n)});
      const FinishedTool result = tool.finish(60000);
      ASSERT_FALSE(result.hung);
      ASSERT_NE(result.status, -1) << "died by a signal: " << result.err;
      succeeded = result.status == 0;
      if (succeeded) continue;
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.err.rfind(command.prefix, 0), 0u) << result.err;
      EXPECT_EQ(firstLineCount(result.err), 1) << result.err;
    }
    EXPECT_TRUE(succeeded) << command.name;
  }
}

}  // namespace
}  // namespace corvana::testing
