#include "render/timeline_plan.h"

#include <algorithm>
#include <cmath>

namespace corvana::render {

double effectiveSpeed(const ClipSpec& clip) {
  // Not-a-number has no meaning as a rate; it counts as no speed at all.
  if (!clip.speed || std::isnan(*clip.speed)) return 1.0;
  return std::clamp(*clip.speed, kMinimumSpeed, kMaximumSpeed);
}

double sourceLength(const ClipSpec& clip) {
  // Written so that not-a-number falls to the minimum too.
  return clip.duration >= kMinimumSourceLength ? clip.duration : kMinimumSourceLength;
}

double sourceStart(const ClipSpec& clip) {
  return clip.start > 0 ? clip.start : 0.0;
}

TimelinePlan planTimeline(const std::vector<ClipSpec>& clips, double overlap) {
  TimelinePlan plan;
  plan.overlap = overlap > 0 && std::isfinite(overlap) ? overlap : 0.0;
  plan.trackCount = plan.overlap > 0 ? 2 : 1;
  plan.durations.reserve(clips.size());
  plan.starts.reserve(clips.size());
  for (const auto& clip : clips) {
    const double duration = sourceLength(clip) / effectiveSpeed(clip);
    double start = 0;
    if (!plan.starts.empty()) {
      // Each clip begins `overlap` before its predecessor ends, never before 0.
      const double candidate = plan.starts.back() + plan.durations.back() - plan.overlap;
      start = candidate > 0 ? candidate : 0.0;
    }
    plan.starts.push_back(start);
    plan.durations.push_back(duration);
  }
  // The end of the last clip, even when an earlier one ends later.
  if (!clips.empty()) plan.totalDuration = plan.starts.back() + plan.durations.back();
  return plan;
}

ClipTiming clipTiming(const ClipSpec& clip, const TimelinePlan& plan, std::size_t index) {
  ClipTiming timing;
  timing.speed = effectiveSpeed(clip);
  timing.sourceRange = {media::MediaTime::fromSeconds(sourceStart(clip)),
                        media::MediaTime::fromSeconds(sourceLength(clip))};
  timing.scaledDuration = timing.sourceRange.duration * (1.0 / timing.speed);
  const double start = index < plan.starts.size() ? plan.starts[index] : 0.0;
  timing.insertionTime = media::MediaTime::fromSeconds(start);
  timing.track = index % static_cast<std::size_t>(std::max(plan.trackCount, 1));
  return timing;
}

}  // namespace corvana::render
