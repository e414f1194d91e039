/*
 * Runs the tool with unusable arguments and checks that it exits with 1, prints exactly the
 * expected line to standard error and leaves its scratch directory empty. Each FrontEndCase pairs
 * an argument list with its message, and the table at the end feeds them to one test body.
 */
#include <gtest/gtest.h>

#include "support/run_tool.h"

namespace corvana::testing {
namespace {

struct FrontEndCase {
  std::vector<std::string> args;
  std::string message;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// FrontEndCase. The brackets keep an empty argument visible, as [].
void PrintTo(const FrontEndCase& c, std::ostream* os) {
  for (const auto& a : c.args) *os << "[" << a << "]";
}

class FrontEndFailureTest : public ::testing::TestWithParam<FrontEndCase> {};

TEST_P(FrontEndFailureTest, WritesOneLineToStandardErrorAndExitsWithOne) {
  ScratchDir dir;
  const auto result = runTool(GetParam().args, dir.path());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, GetParam().message + "\n");
  EXPECT_EQ(result.out, "");
  // No usage failure may touch the file system.
  EXPECT_TRUE(dir.entries().empty());
}

const std::string general = "usage: corvana-clip probe|trim|join ...";

// A lone word gives the general usage even when unknown; with an operand, bogus is named instead.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrontEndFailureTest,
    ::testing::Values(FrontEndCase{{}, general}, FrontEndCase{{"probe"}, general},
                      FrontEndCase{{"join"}, general}, FrontEndCase{{"render"}, general},
                      FrontEndCase{{"bogus"}, general},
                      FrontEndCase{{"bogus", "x"}, "unknown command: bogus"},
                      FrontEndCase{{"Probe", "x"}, "unknown command: Probe"},
                      FrontEndCase{{"", "x"}, "unknown command: "},
                      FrontEndCase{{"trim", "a", "b", "1"},
                                   "usage: trim <in> <out> <start> <duration>"},
                      FrontEndCase{{"join", "out.mp4"}, "usage: join <out> <in1> <in2> ..."},
                      FrontEndCase{{"frame", "a", "b"}, "usage: frame <in> <out.png> <seconds>"}));

}  // namespace
}  // namespace corvana::testing
