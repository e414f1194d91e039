#pragma once
// Internal to the platform layer: times in a stream's own ticks and media
// times, converted the same way everywhere.

#include <cstdint>

#include "platform/media/ffmpeg/ffmpeg.h"
#include "platform/media/model/media_time.h"

namespace corvana::media {

// Ticks of `timeBase` as a media time: exact for a base of 1/N (every MPEG-4,
// Matroska and MPEG-TS stream), otherwise microseconds rounded to the
// nearest. No timestamp at all is the indefinite time.
MediaTime fromStreamTime(std::int64_t ticks, AVRational timeBase);

// A media time in ticks of `timeBase`, rounded as asked. Times too large to
// add to others without overflow, and the infinities, become the extremes;
// the other non-numeric times the lowest.
std::int64_t toStreamTime(MediaTime time, AVRational timeBase,
                          AVRounding rounding = AV_ROUND_NEAR_INF);

}  // namespace corvana::media
