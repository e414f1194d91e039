/*
 * Pins down how numbers are read from operands and how seconds are printed. A table drives
 * parseNumber through accepted and refused texts, and formatSeconds is held against both fixed
 * strings and printf. The last test repeats a few of these under a locale with a decimal comma.
 */
#include "commands/number_operand.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

#include "platform/media/model/media_time.h"

namespace corvana::commands {
namespace {

using media::formatSeconds;

struct NumberCase {
  const char* text;
  bool present;
  // Not looked at when present is false.
  double value;
};

void PrintTo(const NumberCase& c, std::ostream* os) {
  *os << "'" << c.text << "'";
}

class ParseNumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ParseNumberTest, FollowsStrtodInTheCLocale) {
  const auto& c = GetParam();
  const auto result = parseNumber(c.text);
  // ASSERT, so that an empty result is never dereferenced below.
  ASSERT_EQ(result.has_value(), c.present) << "'" << c.text << "'";
  if (!c.present) return;
  // NaN compares unequal even to itself, so equality cannot check it.
  if (std::isnan(c.value)) {
    EXPECT_TRUE(std::isnan(*result));
  } else {
    EXPECT_EQ(*result, c.value) << c.text;
  }
}

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Unlike plain strtod, leading white space and leftovers are refused, while overflow gives
// infinity and underflow 0. 0x1.8p1 is 1.5 * 2 = 3. The last literal is split because a hex escape
// would take the digit 1 as part of itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseNumberTest,
    ::testing::Values(
        NumberCase{"2.5", true, 2.5}, NumberCase{"+3", true, 3}, NumberCase{"-1", true, -1},
        NumberCase{"-0.5", true, -0.5}, NumberCase{"1e1", true, 10}, NumberCase{"0x10", true, 16},
        NumberCase{"0x1.8p1", true, 3}, NumberCase{".5", true, 0.5}, NumberCase{"5.", true, 5},
        NumberCase{"inf", true, inf}, NumberCase{"-Infinity", true, -inf},
        NumberCase{"nan", true, nan}, NumberCase{"NaN", true, nan}, NumberCase{"1e999", true, inf},
        NumberCase{"1e-999", true, 0}, NumberCase{"", false, 0}, NumberCase{" 1", false, 0},
        NumberCase{"\t1", false, 0}, NumberCase{"\n1", false, 0}, NumberCase{"\v1", false, 0},
        NumberCase{"\f1", false, 0}, NumberCase{"\r1", false, 0}, NumberCase{"1 ", false, 0},
        NumberCase{"2s", false, 0}, NumberCase{"1,5", false, 0}, NumberCase{"-", false, 0},
        NumberCase{"e5", false, 0}, NumberCase{"abc", false, 0},
        NumberCase{"\xc2\xa0"
                   "1",
                   false, 0}));

// The length 3 is passed explicitly; without it the view would end at the NUL and hold just "1".
TEST(ParseNumberTest, EmbeddedNulIsALeftover) {
  EXPECT_FALSE(parseNumber(std::string_view("1\0"
                                            "2",
                                            3))
                   .has_value());
}

TEST(FormatSecondsTest, MatchesPrintfTwoDecimals) {
  // 1.125 is exact in binary, and the tie goes to the even digit, 1.12. 2.675 is stored slightly
  // below its decimal value and gives 2.67; 0.005 is stored slightly above and gives 0.01.
  const std::pair<double, const char*> cases[] = {
      {0, "0.00"},        {2, "2.00"},
      {5.5, "5.50"},      {0.005, "0.01"},
      {0.004999, "0.00"}, {1.125, "1.12"},
      {2.675, "2.67"},    {-1.5, "-1.50"},
      {-0.001, "-0.00"},  {1e20, "100000000000000000000.00"},
      {123.456, "123.46"}};
  for (const auto& [value, text] : cases) {
    // Room for the largest double, which has 309 digits before the point.
    char expected[512];
    std::snprintf(expected, sizeof expected, "%.2f", value);
    EXPECT_EQ(formatSeconds(value), text) << value;
    EXPECT_EQ(formatSeconds(value), expected) << value;
  }
}

TEST(FormatSecondsTest, IgnoresTheProcessLocale) {
  // Only meaningful where a comma-decimal locale is installed.
  const char* previous = std::setlocale(LC_ALL, nullptr);
  // Copied, because a later setlocale may overwrite the string it returned.
  const std::string saved = previous ? previous : "C";
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no de_DE locale";
  EXPECT_EQ(formatSeconds(2.5), "2.50");
  EXPECT_EQ(parseNumber("2.5"), 2.5);
  EXPECT_FALSE(parseNumber("2,5").has_value());
  // The locale belongs to the whole process, so it is put back for the tests that follow.
  std::setlocale(LC_ALL, saved.c_str());
}

}  // namespace
}  // namespace corvana::commands
