#include <gtest/gtest.h>

#include "support/run_tool.h"

namespace corvana::testing {
namespace {

struct ProbeCase {
  std::string file;
  int status;
  std::string out;
  std::string err;
};

void PrintTo(const ProbeCase& c, std::ostream* os) {
  *os << c.file;
}

class ProbeTest : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(ProbeTest, PrintsTheDurationOrFailsClearly) {
  const auto& c = GetParam();
  // Relative paths resolve against the working directory and are echoed as given.
  const auto result = runTool({"probe", c.file}, CORVANA_FIXTURE_DIR);
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(result.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, ProbeTest,
    ::testing::Values(
        ProbeCase{"basic.mp4", 0, "2.00\n", ""}, ProbeCase{"basic.mov", 0, "2.00\n", ""},
        ProbeCase{"audio.m4a", 0, "2.00\n", ""}, ProbeCase{"portrait.mp4", 0, "2.00\n", ""},
        ProbeCase{"anamorphic.mp4", 0, "1.00\n", ""},
        ProbeCase{"long-sound.mp4", 0, "1.60\n", ""},
        // A raw stream states no length: its frames are counted, at the rate
        // its own header gives (30 fps).
        ProbeCase{"raw.h264", 0, "2.00\n", ""},
        ProbeCase{"missing.mp4", 1, "", "probe failed: missing.mp4: No such file or directory\n"},
        ProbeCase{"text.txt", 1, "",
                  "probe failed: text.txt: Invalid data found when processing input\n"},
        ProbeCase{".", 1, "", "probe failed: .: Is a directory\n"},
        // Never a protocol: the name is a file name.
        ProbeCase{"concat:basic.mp4|basic.mp4", 1, "",
                  "probe failed: concat:basic.mp4|basic.mp4: No such file or directory\n"}));

TEST(ProbeTest, ExtraOperandsAreIgnored) {
  const auto result = runTool({"probe", fixture("basic.mp4"), "extra"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "2.00\n");
}

}  // namespace
}  // namespace corvana::testing
