#pragma once

#include <cstddef>
#include <optional>
#include <variant>
#include <vector>

#include "platform/media/model/media_time.h"
#include "render/timeline_plan.h"

namespace corvana::render {

// A single-clip stretch this short or shorter gets no segment.
inline constexpr double kShortestSingleStretch = 0.02;
// A single-clip stretch starting at or before this sets its opacity at zero.
inline constexpr double kOpacityTimeThreshold = 0.001;

// Full opacity (or another value) from `at` on.
struct OpacityValue {
  float value = 1.0f;
  media::MediaTime at = media::MediaTime::zero();
};

// Opacity going linearly from `from` to `to` over `range`.
struct OpacityRamp {
  float from = 0.0f;
  float to = 1.0f;
  media::TimeRange range;
};

// From `at` on, the layer draws with the transform of clip `clip`.
struct TransformChange {
  std::size_t clip = 0;
  media::MediaTime at = media::MediaTime::zero();
};

// One layer of a segment: a video track, the clip transforms it uses and
// its opacity.
struct SegmentLayer {
  std::size_t track = 0;
  std::vector<TransformChange> transforms;
  std::variant<OpacityValue, OpacityRamp> opacity;
};

// One stretch of the output timeline and what is drawn there, front first.
struct LayerSegment {
  media::TimeRange range;
  SegmentLayer top;
  std::optional<SegmentLayer> bottom;  // only on a dissolve stretch
};

// The dissolve walk over a two-track plan: single(0), dissolve(1),
// single(1), ..., single(n - 1), with each too-short single stretch left out.
// Ranges are clamped at 0 and made at timescale 600; gaps and overlaps that
// very short clips cause are passed on as they are.
std::vector<LayerSegment> dissolveSegments(const TimelinePlan& plan);

// One segment over the whole timeline on the first track, each clip's
// transform taking over at that clip's start.
LayerSegment singleSegment(const TimelinePlan& plan);

// The segments a render's video composition draws: the dissolve walk when the
// plan has two tracks (which it has exactly for a dissolve), else the single
// segment.
std::vector<LayerSegment> layerSegments(const TimelinePlan& plan);

}  // namespace corvana::render
