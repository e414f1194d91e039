#include "render/dissolve_walk.h"

#include <algorithm>

namespace corvana::render {
namespace {

using media::MediaTime;

MediaTime atTimescale(double seconds) {
  return MediaTime::fromSeconds(seconds);
}

// Clamped at 0 before conversion; written so that not-a-number becomes 0 too.
double notBelowZero(double seconds) {
  return seconds > 0 ? seconds : 0.0;
}

SegmentLayer clipLayer(std::size_t track, std::size_t clip,
                       std::variant<OpacityValue, OpacityRamp> opacity) {
  return SegmentLayer{track, {TransformChange{clip, MediaTime::zero()}}, opacity};
}

}  // namespace

std::vector<LayerSegment> dissolveSegments(const TimelinePlan& plan) {
  const std::size_t n = std::min(plan.starts.size(), plan.durations.size());
  const std::size_t tracks = static_cast<std::size_t>(std::max(plan.trackCount, 1));
  const double o = plan.overlap;
  std::vector<LayerSegment> segments;
  for (std::size_t i = 0; i < n; ++i) {
    const double s = plan.starts[i];
    const double d = plan.durations[i];
    const std::size_t track = i % tracks;

    if (i >= 1) {
      // The change from clip i - 1, on the other track, to clip i in front.
      // The clip behind stays opaque while the one in front fades in over
      // it, so every moment is a mix of the two that adds up to one. Fading
      // it out as well would show it over black and darken the middle of
      // the dissolve by a quarter.
      const media::TimeRange range{atTimescale(notBelowZero(s)),
                                   atTimescale(notBelowZero(std::min(d, o)))};
      segments.push_back({range, clipLayer(track, i, OpacityRamp{0.0f, 1.0f, range}),
                          clipLayer((i + 1) % tracks, i - 1, OpacityValue{1.0f, range.start})});
    }

    const double head = i >= 1 ? o : 0.0;
    const double tail = i + 1 < n ? o : 0.0;
    const double start = s + head;
    const double length = (s + d - tail) - start;
    if (!(length > kShortestSingleStretch)) continue;
    const MediaTime opacityTime =
        start > kOpacityTimeThreshold ? atTimescale(start) : MediaTime::zero();
    segments.push_back({{atTimescale(notBelowZero(start)), atTimescale(length)},
                        clipLayer(track, i, OpacityValue{1.0f, opacityTime}),
                        std::nullopt});
  }
  return segments;
}

LayerSegment singleSegment(const TimelinePlan& plan) {
  SegmentLayer layer{0, {}, OpacityValue{1.0f, MediaTime::zero()}};
  for (std::size_t i = 0; i < plan.starts.size(); ++i) {
    layer.transforms.push_back({i, i == 0 ? MediaTime::zero() : atTimescale(plan.starts[i])});
  }
  return {{MediaTime::zero(), atTimescale(notBelowZero(plan.totalDuration))}, layer, std::nullopt};
}

std::vector<LayerSegment> layerSegments(const TimelinePlan& plan) {
  if (plan.trackCount == 2) return dissolveSegments(plan);
  return {singleSegment(plan)};
}

}  // namespace corvana::render
