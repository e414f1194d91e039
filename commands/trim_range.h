#pragma once

namespace corvana::commands {

// The stretch of the input that trim exports, in seconds.
struct TrimRange {
  double start = 0;
  double duration = 0;
};

// Fits the requested start and length to an input of `assetDuration` seconds:
// the start is kept within 0 .. assetDuration and the length within what is
// left after it, but never below 0.05 s. A start that is not a number counts
// as 0; an input duration that is not a number leaves the start (clamped at 0)
// and the requested length as they are.
TrimRange clampTrimRange(double start, double duration, double assetDuration);

}  // namespace corvana::commands
