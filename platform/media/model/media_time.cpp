/*
 * Calculates with times held as a 64-bit count of ticks and a 32-bit number of ticks per second,
 * with infinite, indefinite and invalid as further kinds. Sums and comparisons use integers while
 * the numbers fit and floating point otherwise. A result too large for the tick count becomes an
 * infinity instead of wrapping round. Indefinite and invalid times have no place in the order, so
 * < and == are false for them, even against themselves.
 */
#include "platform/media/model/media_time.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <numeric>

namespace corvana::media {
namespace {

// 2^63 as a double: the first value that no longer fits a signed 64-bit value.
constexpr double kInt64Limit = 9223372036854775808.0;

MediaTime fromScaledValue(double scaled, std::int32_t timescale) {
  if (std::isnan(scaled)) return MediaTime::invalid();
  // Rounding first: a value that only rounds to 2^63 would overflow too.
  const double rounded = std::round(scaled);
  // The two limits differ because -2^63 still fits a signed 64-bit value while 2^63 does not.
  // Converting a double outside the range would be undefined.
  if (rounded >= kInt64Limit) return MediaTime::positiveInfinity();
  if (rounded < -kInt64Limit) return MediaTime::negativeInfinity();
  return MediaTime::make(static_cast<std::int64_t>(rounded), timescale);
}

bool isSpecial(MediaTime t) {
  return t.kind != MediaTime::Kind::numeric;
}

// a * b, or nothing when the product leaves the 64-bit range.
bool checkedMultiply(std::int64_t a, std::int64_t b, std::int64_t& out) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  if (a == 0 || b == 0) {
    out = 0;
    return true;
  }
  // Each combination of signs compares one factor with a limit divided by the other, so the test
  // itself cannot overflow. For a = 2^62 and b = 2, max / b is 2^62 - 1, which a exceeds, so the
  // product is refused. Zeros are handled first because they cannot be divisors.
  if (a > 0 ? (b > 0 ? a > max / b : b < min / a) : (b > 0 ? a < min / b : a < max / b)) {
    return false;
  }
  out = a * b;
  return true;
}

bool checkedAdd(std::int64_t a, std::int64_t b, std::int64_t& out) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  // The limit is moved by b towards zero, which cannot overflow, instead of testing a sum that
  // already has.
  if ((b > 0 && a > max - b) || (b < 0 && a < min - b)) return false;
  out = a + b;
  return true;
}

// Compares a.value / a.timescale with b.value / b.timescale: -1, 0 or 1.
int compareNumeric(MediaTime a, MediaTime b) {
  std::int64_t left = 0;
  std::int64_t right = 0;
  // 1/2 and 2/4 become 1 * 4 and 2 * 2, so equal times match across timescales. This relies on
  // positive timescales, which `make` ensures; a negative one would turn the order round.
  if (checkedMultiply(a.value, b.timescale, left) && checkedMultiply(b.value, a.timescale, right)) {
    return left < right ? -1 : (left > right ? 1 : 0);
  }
  // Reached only when a product overflows; values that are very close may then compare equal.
  const long double x = static_cast<long double>(a.value) / a.timescale;
  const long double y = static_cast<long double>(b.value) / b.timescale;
  return x < y ? -1 : (x > y ? 1 : 0);
}

}  // namespace

MediaTime MediaTime::make(std::int64_t value, std::int32_t timescale) {
  if (timescale <= 0) return invalid();
  return {value, timescale, Kind::numeric};
}

MediaTime MediaTime::fromSeconds(double seconds, std::int32_t timescale) {
  if (timescale <= 0) return invalid();
  if (std::isinf(seconds)) return seconds > 0 ? positiveInfinity() : negativeInfinity();
  // 1.5 s at timescale 600 becomes 900 ticks, but at timescale 1 it rounds to 2. NaN comes out as
  // invalid.
  return fromScaledValue(seconds * timescale, timescale);
}

double MediaTime::seconds() const {
  switch (kind) {
    case Kind::numeric:
      return static_cast<double>(value) / timescale;
    case Kind::positiveInfinity:
      return std::numeric_limits<double>::infinity();
    case Kind::negativeInfinity:
      return -std::numeric_limits<double>::infinity();
    default:
      return std::numeric_limits<double>::quiet_NaN();
  }
}

MediaTime operator+(MediaTime a, MediaTime b) {
  using Kind = MediaTime::Kind;
  // The order of these checks sets the precedence: invalid wins over indefinite, and both win over
  // the infinities.
  if (!a.isValid() || !b.isValid()) return MediaTime::invalid();
  if (a.kind == Kind::indefinite || b.kind == Kind::indefinite) return MediaTime::indefinite();
  if (isSpecial(a) || isSpecial(b)) {
    const bool hasPlus = a.kind == Kind::positiveInfinity || b.kind == Kind::positiveInfinity;
    const bool hasMinus = a.kind == Kind::negativeInfinity || b.kind == Kind::negativeInfinity;
    if (hasPlus && hasMinus) return MediaTime::indefinite();
    return hasPlus ? MediaTime::positiveInfinity() : MediaTime::negativeInfinity();
  }
  // A common timescale keeps the sum exact; when the least common multiple
  // does not fit, the finer of the two timescales is used with rounding.
  std::int64_t scale = std::lcm<std::int64_t>(a.timescale, b.timescale);
  // Timescales 90000 and 90001 share no factor, so their multiple, 8100090000, does not fit 32
  // bits and the sum is counted in ticks of 1/90001 s.
  if (scale > std::numeric_limits<std::int32_t>::max()) {
    scale = std::max(a.timescale, b.timescale);
    const double sum = static_cast<double>(a.value) * scale / a.timescale +
                       static_cast<double>(b.value) * scale / b.timescale;
    return fromScaledValue(sum, static_cast<std::int32_t>(scale));
  }
  // For 1/2 s + 1/3 s the scale is 6, the parts are 3 and 2, and the sum is 5/6 s.
  std::int64_t va = 0;
  std::int64_t vb = 0;
  std::int64_t sum = 0;
  if (!checkedMultiply(a.value, scale / a.timescale, va) ||
      !checkedMultiply(b.value, scale / b.timescale, vb) || !checkedAdd(va, vb, sum)) {
    const double approx =
        static_cast<double>(a.value) / a.timescale + static_cast<double>(b.value) / b.timescale;
    // The estimate serves only for its sign, which chooses the infinity.
    return approx > 0 ? MediaTime::positiveInfinity() : MediaTime::negativeInfinity();
  }
  return MediaTime::make(sum, static_cast<std::int32_t>(scale));
}

MediaTime operator-(MediaTime a, MediaTime b) {
  using Kind = MediaTime::Kind;
  // `b` is a copy, so it is negated in place and operator+ does the rest. Indefinite and invalid
  // have no sign and pass through unchanged.
  if (b.kind == Kind::positiveInfinity)
    b.kind = Kind::negativeInfinity;
  else if (b.kind == Kind::negativeInfinity)
    b.kind = Kind::positiveInfinity;
  else if (b.isNumeric()) {
    // The lowest 64-bit value has no positive counterpart, so negating it would overflow; positive
    // infinity stands in for it.
    if (b.value == std::numeric_limits<std::int64_t>::min())
      return a + MediaTime::positiveInfinity();
    b.value = -b.value;
  }
  return a + b;
}

MediaTime operator*(MediaTime t, double factor) {
  using Kind = MediaTime::Kind;
  if (!t.isValid() || std::isnan(factor) || t.kind == Kind::indefinite) {
    return t.isValid() && !std::isnan(factor) ? t : MediaTime::invalid();
  }
  if (t.isNumeric()) {
    if (std::isinf(factor) && t.value == 0) return MediaTime::indefinite();
    // The timescale is kept, so the result is rounded to its ticks: 5 ticks of 1/10 s times 0.5 is
    // 2.5, which becomes 3 ticks, or 0.3 s.
    return fromScaledValue(static_cast<double>(t.value) * factor, t.timescale);
  }
  if (factor == 0) return MediaTime::indefinite();
  // Equal signs give plus: negative infinity times -2 is positive infinity.
  const bool positive = (t.kind == Kind::positiveInfinity) == (factor > 0);
  return positive ? MediaTime::positiveInfinity() : MediaTime::negativeInfinity();
}

namespace {
// Sorting key: infinities outside the numeric range, numeric by exact
// cross-multiplication.
int rank(MediaTime t) {
  switch (t.kind) {
    case MediaTime::Kind::negativeInfinity:
      return -1;
    case MediaTime::Kind::positiveInfinity:
      return 1;
    default:
      return 0;
  }
}
bool ordered(MediaTime t) {
  return t.isNumeric() || t.kind == MediaTime::Kind::positiveInfinity ||
         t.kind == MediaTime::Kind::negativeInfinity;
}
}  // namespace

bool operator<(MediaTime a, MediaTime b) {
  if (!ordered(a) || !ordered(b)) return false;
  if (rank(a) != rank(b)) return rank(a) < rank(b);
  // Two infinities of the same sign are equal, so neither is less.
  if (!a.isNumeric()) return false;
  return compareNumeric(a, b) < 0;
}

bool operator==(MediaTime a, MediaTime b) {
  if (!ordered(a) || !ordered(b)) return false;
  if (rank(a) != rank(b)) return false;
  if (!a.isNumeric()) return true;
  return compareNumeric(a, b) == 0;
}

std::string formatSeconds(double seconds) {
  if (!std::isfinite(seconds)) {
    if (std::isnan(seconds)) return std::signbit(seconds) ? "-nan" : "nan";
    return seconds > 0 ? "inf" : "-inf";
  }
  // The largest double has 309 digits before the point; with a sign, the point and two decimals
  // that makes 313 characters.
  char buffer[400];  // enough for the widest double in fixed notation
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed, 2);
  return std::string(buffer, result.ptr);
}

}  // namespace corvana::media
