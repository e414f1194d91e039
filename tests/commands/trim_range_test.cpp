/*
 * Feeds a table of requested ranges and input lengths to clampTrimRange and compares the start and
 * duration that come back. The rows pin the start between zero and the input's end and cut the
 * duration to what is left, though not below 0.05. NaN and infinite arguments must still give
 * finite results.
 */
#include "commands/trim_range.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace corvana::commands {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct ClampCase {
  const char* name;
  double start, duration, assetDuration;
  double expectedStart, expectedDuration;
};

void PrintTo(const ClampCase& c, std::ostream* os) {
  *os << c.name;
}

class ClampTrimRangeTest : public ::testing::TestWithParam<ClampCase> {};

TEST_P(ClampTrimRangeTest, FitsTheRangeToTheInput) {
  const auto& c = GetParam();
  const TrimRange range = clampTrimRange(c.start, c.duration, c.assetDuration);
  // NaN equals nothing, itself included, so one that leaked through the clamp would fail here.
  EXPECT_DOUBLE_EQ(range.start, c.expectedStart);
  EXPECT_DOUBLE_EQ(range.duration, c.expectedDuration);
}

// With an input of 10, a start of 8 leaves 2 of the 5 asked for. A start of 12 becomes 10, where
// nothing is left, so the duration is the 0.05 minimum.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClampTrimRangeTest,
    ::testing::Values(ClampCase{"inside", 2, 3, 10, 2, 3},
                      ClampCase{"longerThanWhatIsLeft", 8, 5, 10, 8, 2},
                      ClampCase{"negativeStart", -4, 3, 10, 0, 3},
                      ClampCase{"startPastTheEnd", 12, 5, 10, 10, 0.05},
                      ClampCase{"startAtTheEnd", 10, 1, 10, 10, 0.05},
                      ClampCase{"notANumberStart", kNaN, 3, 10, 0, 3},
                      ClampCase{"infiniteStart", kInf, 1, 10, 10, 0.05},
                      ClampCase{"minusInfiniteStart", -kInf, 1, 10, 0, 1},
                      ClampCase{"infiniteDuration", 4, kInf, 10, 4, 6},
                      ClampCase{"inputShorterThanTheMinimum", 0, 3, 0.02, 0, 0.05},
                      ClampCase{"unknownInputDuration", 2, 3, kNaN, 2, 3},
                      ClampCase{"unknownInputDurationNegativeStart", -1, 3, kNaN, 0, 3}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvana::commands
