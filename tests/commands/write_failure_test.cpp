// A write that fails half-way (here: past the process's file-size limit,
// as a full disk would) fails the command with its prefix and the reason,
// and leaves neither the output nor its temporary file behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/written_media.h"
#include "support/run_tool.h"

namespace corvana::testing {
namespace {

struct WriteCase {
  const char* name;
  std::vector<std::string> args;  // after the binary; "out" is the output
  std::string message;            // up to the reason
};

void PrintTo(const WriteCase& c, std::ostream* os) {
  *os << c.name;
}

class WriteFailure : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WriteFailure, FailsWithTheReasonAndLeavesNothingBehind) {
  const WriteCase& c = GetParam();
  ScratchDir dir;
  writeFile(dir.file("project.json"), R"({"output": "out", "clips": [{"file": ")" +
                                          fixture("basic.mp4") +
                                          R"(", "start": 0, "duration": 0.5}]})");
  // Every output here is larger than the 8 KiB the limit lets through.
  std::string command = "ulimit -f 8; exec " + std::string(CORVANA_CLIP_BINARY);
  for (const auto& arg : c.args) command += " '" + arg + "'";
  const auto result = runProgram(onPath("bash"), {"-c", command}, dir.path());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, c.message + "File too large\n");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"project.json"});
}

INSTANTIATE_TEST_SUITE_P(
    Commands, WriteFailure,
    ::testing::Values(
        WriteCase{"trim", {"trim", fixture("basic.mp4"), "out", "0", "2"}, "export failed: out: "},
        WriteCase{"join", {"join", "out", fixture("basic.mp4")}, "export failed: out: "},
        WriteCase{"frame", {"frame", fixture("basic.mp4"), "out", "1"}, "frame failed: out: "},
        WriteCase{"render", {"render", "project.json"}, "render failed: cannot write out: "}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvana::testing
