#include "commands/trim_range.h"

namespace corvana::commands {

TrimRange clampTrimRange(double start, double duration, double assetDuration) {
  // Written as comparisons that are false for not-a-number, so that an
  // unknown input duration or start falls through to the other operand.
  const double clampedToEnd = assetDuration < start ? assetDuration : start;
  const double clampedStart = clampedToEnd >= 0 ? clampedToEnd : 0;
  const double remaining = assetDuration - clampedStart;
  const double length = remaining < duration ? remaining : duration;
  return {clampedStart, length > 0.05 ? length : 0.05};
}

}  // namespace corvana::commands
