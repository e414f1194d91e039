/*
 * Pins down the arithmetic of MediaTime, a count of units at a timescale plus a kind that marks
 * special states. The tests cover conversion from seconds, addition, multiplication and ordering.
 * Results too large for the 64-bit count must become infinities instead of wrapping, and undefined
 * ones must give an invalid or indefinite time.
 */
#include "platform/media/model/media_time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace corvana::media {
namespace {

using Kind = MediaTime::Kind;
constexpr double inf = std::numeric_limits<double>::infinity();

TEST(MediaTimeTest, FromSecondsRoundsToTheTimescale) {
  // Halves round away from zero: 1/1200 s is 0.5 units and gives 1, its negative gives -1, while
  // 0.0004 s is 0.24 units and gives 0.
  const std::tuple<double, std::int64_t> cases[] = {{2.0, 1200},       {0.15, 90},  {1.0 / 1200, 1},
                                                    {-1.0 / 1200, -1}, {0.0004, 0}, {-4, -2400}};
  for (const auto& [seconds, value] : cases) {
    const auto t = MediaTime::fromSeconds(seconds);
    EXPECT_EQ(t.kind, Kind::numeric);
    EXPECT_EQ(t.timescale, 600);
    EXPECT_EQ(t.value, value) << seconds;
  }
}

TEST(MediaTimeTest, SpecialValuesGiveSpecialStates) {
  EXPECT_EQ(MediaTime::fromSeconds(std::nan("")).kind, Kind::invalid);
  EXPECT_EQ(MediaTime::fromSeconds(inf).kind, Kind::positiveInfinity);
  EXPECT_EQ(MediaTime::fromSeconds(-inf).kind, Kind::negativeInfinity);
  EXPECT_EQ(MediaTime::fromSeconds(1e300).kind, Kind::positiveInfinity);
  EXPECT_EQ(MediaTime::fromSeconds(-1e300).kind, Kind::negativeInfinity);
  // 1.6e16 alone would fit 64 bits; only the product, 9.6e18, is too large, so the limit applies
  // after scaling.
  EXPECT_EQ(MediaTime::fromSeconds(1.6e16).kind, Kind::positiveInfinity);  // 600 * s > 2^63
  EXPECT_TRUE(std::isnan(MediaTime::invalid().seconds()));
  EXPECT_TRUE(std::isnan(MediaTime::indefinite().seconds()));
  EXPECT_EQ(MediaTime::positiveInfinity().seconds(), inf);
}

TEST(MediaTimeTest, AddsExactlyAcrossTimescales) {
  // 1/30 is 20/600, so the sum is 21/600 with no rounding.
  const auto sum = MediaTime::make(1, 30) + MediaTime::make(1, 600);
  EXPECT_EQ(sum.timescale, 600);
  EXPECT_EQ(sum.value, 21);
  EXPECT_EQ(MediaTime::fromSeconds(2.0) + MediaTime::fromSeconds(3.5), MediaTime::fromSeconds(5.5));
  // Neither timescale divides the other; their least common multiple is 3000000. Only the seconds
  // are compared, which leaves the result's timescale open.
  const auto micro = MediaTime::make(2000000, 1000000) + MediaTime::make(1, 600);
  EXPECT_DOUBLE_EQ(micro.seconds(), 2.0 + 1.0 / 600);
}

TEST(MediaTimeTest, AdditionKeepsSpecialStates) {
  const auto one = MediaTime::fromSeconds(1);
  EXPECT_EQ((one + MediaTime::invalid()).kind, Kind::invalid);
  EXPECT_EQ((one + MediaTime::indefinite()).kind, Kind::indefinite);
  EXPECT_EQ((one + MediaTime::positiveInfinity()).kind, Kind::positiveInfinity);
  EXPECT_EQ((MediaTime::positiveInfinity() + MediaTime::negativeInfinity()).kind, Kind::indefinite);
  // One second adds 600 units to a count already at its maximum.
  const auto huge = MediaTime::make(std::numeric_limits<std::int64_t>::max(), 600);
  EXPECT_EQ((huge + one).kind, Kind::positiveInfinity);
  EXPECT_EQ((MediaTime::make(-std::numeric_limits<std::int64_t>::max(), 1) - huge).kind,
            Kind::negativeInfinity);
}

TEST(MediaTimeTest, MultipliesByADouble) {
  EXPECT_EQ((MediaTime::fromSeconds(2) * 0.5).value, 600);
  EXPECT_EQ((MediaTime::fromSeconds(2) * 1e300).kind, Kind::positiveInfinity);
  EXPECT_EQ((MediaTime::fromSeconds(2) * -1e300).kind, Kind::negativeInfinity);
  EXPECT_EQ((MediaTime::fromSeconds(2) * std::nan("")).kind, Kind::invalid);
  EXPECT_EQ((MediaTime::positiveInfinity() * -2).kind, Kind::negativeInfinity);
}

TEST(MediaTimeTest, OrdersNumbersAndInfinities) {
  EXPECT_LT(MediaTime::make(1, 30), MediaTime::make(21, 600));
  EXPECT_LT(MediaTime::negativeInfinity(), MediaTime::make(-5, 1));
  EXPECT_LT(MediaTime::make(5, 1), MediaTime::positiveInfinity());
  // Times that are not numbers have no place in the order, so less-than is false for them.
  EXPECT_FALSE(MediaTime::invalid() < MediaTime::zero());
  EXPECT_FALSE(MediaTime::zero() < MediaTime::indefinite());
  // Equality compares the time itself, not the stored value and timescale.
  EXPECT_EQ(MediaTime::make(20, 600), MediaTime::make(1, 30));
}

}  // namespace
}  // namespace corvana::media
