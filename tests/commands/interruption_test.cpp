// Interrupting a command that writes a movie: SIGINT, SIGTERM and SIGHUP
// each end it with its failure prefix and "interrupted", status 1, and
// nothing at the output path, neither the output nor its temporary file.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/run_tool.h"
#include "support/running_tool.h"

namespace corvana::testing {
namespace {

// Far longer than any of these commands takes; only a hang runs into it.
constexpr int kHangGuardMs = 120000;

struct Interruption {
  const char* name;
  int signal;
};

void PrintTo(const Interruption& c, std::ostream* os) {
  *os << c.name;
}

const auto kSignals =
    ::testing::Values(Interruption{"SIGINT", SIGINT}, Interruption{"SIGTERM", SIGTERM},
                      Interruption{"SIGHUP", SIGHUP});
const auto kSignalName = [](const auto& info) { return std::string(info.param.name); };

// Runs the command until it is about to commit its finished output, then
// interrupts it and checks what it leaves in `dir`.
void expectInterruptedAtCommit(const std::vector<std::string>& args, int sig,
                               const std::string& prefix, const ScratchDir& dir,
                               const std::vector<std::string>& left) {
  // The preloaded library holds the tool at the rename that would commit its
  // output and reports that on descriptor 3.
  RunningTool tool(args, {std::string("LD_PRELOAD=") + CORVANA_HOLD_AT_COMMIT});
  ASSERT_TRUE(tool.waitForReport(kHangGuardMs)) << "the command never came to commit its output";
  // The temporary file is complete and waits beside the output.
  ASSERT_EQ(dir.entries().size(), left.size() + 1);
  tool.signal(sig);
  const FinishedTool result = tool.finish(kHangGuardMs);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, prefix + "interrupted\n");
  EXPECT_EQ(dir.entries(), left);
}

class InterruptedCommand : public ::testing::TestWithParam<Interruption> {};

TEST_P(InterruptedCommand, TrimLeavesNoOutputAndNoTemporaryFile) {
  ScratchDir dir;
  // An old output is removed before the export starts, so none is left.
  writeFile(dir.file("out.mp4"), "old");
  expectInterruptedAtCommit({"trim", fixture("gop.mp4"), dir.file("out.mp4"), "0.5", "1"},
                            GetParam().signal, "export failed: ", dir, {});
}

TEST_P(InterruptedCommand, JoinLeavesNoOutputAndNoTemporaryFile) {
  ScratchDir dir;
  expectInterruptedAtCommit(
      {"join", dir.file("out.mp4"), fixture("second.mp4"), fixture("second-mute.mp4")},
      GetParam().signal, "export failed: ", dir, {});
}

TEST_P(InterruptedCommand, RenderLeavesNoOutputAndNoTemporaryFile) {
  ScratchDir dir;
  writeFile(dir.file("project.json"), R"({"output": ")" + dir.file("out.mp4") +
                                          R"(", "clips": [{"file": ")" + fixture("basic.mp4") +
                                          R"(", "start": 0, "duration": 0.5}]})");
  expectInterruptedAtCommit({"render", dir.file("project.json")}, GetParam().signal,
                            "render failed: ", dir, {"project.json"});
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedCommand, kSignals, kSignalName);

TEST(InterruptedRender, StopsWhileEncodingAndRemovesItsPartialFile) {
  ScratchDir dir;
  std::string clips;
  for (int i = 0; i < 4; ++i) {
    clips += std::string(i ? "," : "") + R"({"file": ")" + fixture("basic.mp4") +
             R"(", "start": 0, "duration": 2, "text": "caption"})";
  }
  writeFile(dir.file("project.json"), R"({"output": ")" + dir.file("out.mp4") +
                                          R"(", "transition": "dissolve", "clips": [)" + clips +
                                          "]}");
  RunningTool tool({"render", dir.file("project.json"), "--progress"});
  // Interrupted as soon as the partial file exists, long before an
  // eight-second render at 30 frames per second can be done.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangGuardMs);
  while (dir.entries().size() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(dir.entries().size(), 2u) << "the render never started writing";
  tool.signal(SIGTERM);
  const FinishedTool result = tool.finish(kHangGuardMs);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  // Progress lines may come before the message; the message is the last line.
  ASSERT_GE(result.err.size(), std::string("render failed: interrupted\n").size());
  EXPECT_TRUE(result.err.ends_with("render failed: interrupted\n")) << result.err;
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"project.json"});
}

// The interruption handler removes the temporary file by its name. A
// writer that then opened that name to write would create the file again, and
// the process would end with it left behind: the render's writer reaches its
// temporary file through the descriptor it was created with, and nothing
// opens it by name to write.
TEST(InterruptedRender, NothingCreatesTheTemporaryFileAgainByName) {
  ScratchDir dir;
  writeFile(dir.file("project.json"), R"({"output": ")" + dir.file("out.mp4") +
                                          R"(", "clips": [{"file": ")" + fixture("basic.mp4") +
                                          R"(", "start": 0, "duration": 0.5}]})");
  RunningTool tool({"render", dir.file("project.json")},
                   {std::string("LD_PRELOAD=") + CORVANA_REPORT_REOPEN});
  EXPECT_FALSE(tool.waitForReport(kHangGuardMs)) << "the temporary file was opened by its name";
  const FinishedTool result = tool.finish(kHangGuardMs);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "0.50\n");
}

}  // namespace
}  // namespace corvana::testing
