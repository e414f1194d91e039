/*
 * Converts between a stream's integer ticks and media times, mapping FFmpeg's missing-timestamp
 * marker to the indefinite time on the way in and clamping out-of-range times to the 64-bit
 * extremes on the way out.
 */
#include "platform/media/model/stream_time.h"

namespace corvana::media {

MediaTime fromStreamTime(std::int64_t ticks, AVRational timeBase) {
  if (ticks == AV_NOPTS_VALUE) return MediaTime::indefinite();
  if (timeBase.num == 1 && timeBase.den > 0) return MediaTime::make(ticks, timeBase.den);
  return MediaTime::make(av_rescale_q(ticks, timeBase, AVRational{1, 1000000}), 1000000);
}

std::int64_t toStreamTime(MediaTime time, AVRational timeBase, AVRounding rounding) {
  if (time.kind == MediaTime::Kind::positiveInfinity) return INT64_MAX;
  if (!time.isNumeric()) return INT64_MIN;
  // Beyond 2^60 ticks a sum of two times could overflow.
  constexpr long double limit = static_cast<long double>(INT64_C(1) << 60);
  // The floating-point estimate only decides the range; the integer rescale gives the result. For
  // 3/2 s in a 1/90000 base both work out 3 * 90000 / 2 = 135000.
  const long double ticks = static_cast<long double>(time.value) * timeBase.den /
                            (static_cast<long double>(time.timescale) * timeBase.num);
  if (ticks > limit) return INT64_MAX;
  if (ticks < -limit) return INT64_MIN;
  return av_rescale_rnd(time.value, timeBase.den,
                        static_cast<std::int64_t>(time.timescale) * timeBase.num, rounding);
}

}  // namespace corvana::media
