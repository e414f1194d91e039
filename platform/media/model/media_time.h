#pragma once

#include <cstdint>
#include <string>

namespace corvana::media {

// A rational media time (value / timescale) with the special states a
// timeline needs: invalid (no time at all), the two infinities and
// indefinite (a time that exists but is unknown, such as the length of a
// raw stream).
struct MediaTime {
  enum class Kind : std::uint8_t {
    invalid,
    numeric,
    positiveInfinity,
    negativeInfinity,
    indefinite
  };

  std::int64_t value = 0;
  std::int32_t timescale = 0;
  Kind kind = Kind::invalid;

  static constexpr std::int32_t defaultTimescale = 600;

  static MediaTime zero() { return {0, 1, Kind::numeric}; }
  static MediaTime make(std::int64_t value, std::int32_t timescale);
  static MediaTime invalid() { return {}; }
  static MediaTime indefinite() { return {0, 0, Kind::indefinite}; }
  static MediaTime positiveInfinity() { return {0, 0, Kind::positiveInfinity}; }
  static MediaTime negativeInfinity() { return {0, 0, Kind::negativeInfinity}; }
  // Seconds rounded half away from zero to the timescale. Not-a-number gives
  // the invalid time; infinities and values beyond the 64-bit range give the
  // matching infinity.
  static MediaTime fromSeconds(double seconds, std::int32_t timescale = defaultTimescale);

  bool isNumeric() const { return kind == Kind::numeric; }
  bool isValid() const { return kind != Kind::invalid; }
  // Not finite for invalid, indefinite and infinite times.
  double seconds() const;
};

MediaTime operator+(MediaTime a, MediaTime b);
MediaTime operator-(MediaTime a, MediaTime b);
MediaTime operator*(MediaTime t, double factor);
// Orders numeric times and infinities; invalid and indefinite times compare
// unordered (every comparison is false, as with not-a-number).
bool operator<(MediaTime a, MediaTime b);
bool operator==(MediaTime a, MediaTime b);
inline bool operator>(MediaTime a, MediaTime b) {
  return b < a;
}
inline bool operator<=(MediaTime a, MediaTime b) {
  return a < b || a == b;
}
inline bool operator>=(MediaTime a, MediaTime b) {
  return b <= a;
}

// Seconds with two decimals, as printf's "%.2f" writes them in the "C"
// locale, whatever the process locale: how every line of the tool shows a
// time ("2.00", "nan", "inf").
std::string formatSeconds(double seconds);

struct TimeRange {
  MediaTime start = MediaTime::zero();
  MediaTime duration = MediaTime::zero();

  MediaTime end() const { return start + duration; }
};

}  // namespace corvana::media
