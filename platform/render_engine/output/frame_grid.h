#pragma once

#include <cstdint>

#include "platform/media/model/media_time.h"

namespace corvana::media::engine {

// Frames per second as a fraction.
struct FrameRate {
  int num = 30;
  int den = 1;
  double perSecond() const { return static_cast<double>(num) / den; }
  bool operator==(const FrameRate&) const = default;
};

// The rate of a video composition: one frame per frame duration (30 when the
// duration is unusable).
FrameRate rateFromFrameDuration(MediaTime frameDuration);
// A source's average rate, as the nearest simple fraction (29.97... becomes
// 30000/1001); 30 when unknown or outside 1 to 120.
FrameRate rateFromAverage(double framesPerSecond);

// The output frames: frame k starts at k / rate; the last one is cut so that
// the video ends exactly at the total length. Timestamps count `timescale`
// ticks per second, fine enough that every frame start is a whole number.
struct FrameGrid {
  FrameRate rate;
  double totalSeconds = 0;
  std::int64_t count = 1;
  std::int32_t timescale = 90000;
  std::int64_t frameTicks = 3000;
  std::int64_t lastFrameTicks = 3000;

  MediaTime timeOf(std::int64_t k) const { return MediaTime::make(k * frameTicks, timescale); }
  std::int64_t ticksOf(std::int64_t k) const { return k * frameTicks; }
  std::int64_t durationOf(std::int64_t k) const {
    return k + 1 == count ? lastFrameTicks : frameTicks;
  }
};

// N = max(1, ceil(total * fps - 1e-9)). An empty timeline (total 0 or less)
// still makes a movie of one whole frame.
FrameGrid makeFrameGrid(double totalSeconds, FrameRate rate);

}  // namespace corvana::media::engine
