#pragma once

#include <optional>
#include <vector>

#include "platform/graphics/geometry.h"
#include "render/decoded_project.h"

namespace corvana::render {

inline constexpr double kDefaultDissolveLength = 0.5;
inline constexpr double kMinimumDissolveLength = 0.1;
inline constexpr double kMaximumDissolveLength = 2.0;
// The composition size when no video track can be measured.
inline constexpr graphics::Size kFallbackCompositionSize{1280, 720};

struct Transition {
  bool isDissolve = false;
  bool isFade = false;
  double overlap = 0;  // the dissolve length, 0 without a dissolve
};

// The dissolve length: 0.5 when absent, else limited to [0.1, 2].
double dissolveLength(const std::optional<double>& transitionDuration);

// "dissolve" or "fade" after lower-casing, with at least two clips; any other
// name, or a single clip, means no transition.
Transition resolveTransition(const ProjectSpec& project);

// True when some clip has a caption left after trimming.
bool hasCaptions(const std::vector<ClipSpec>& clips);

// What the render decides once the timeline is assembled. `measured` is the
// composition's videoSize, absent when no track could be measured.
struct FrameDecisions {
  graphics::Size compositionSize;
  graphics::Size renderSize;
  bool hasCaptions = false;
  bool needsVideoComposition = false;
};
FrameDecisions decideFrame(const ProjectSpec& project, const Transition& transition,
                           const std::optional<graphics::Size>& measured);

// A video composition is needed for captions and transitions, and when the
// measured video differs from the render size. Without a measured size the
// last test is false, whatever the render size.
bool needsVideoComposition(bool hasCaptions, const Transition& transition,
                           const std::optional<graphics::Size>& measured,
                           graphics::Size renderSize);

}  // namespace corvana::render
