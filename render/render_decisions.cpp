/*
 * Decides which transition joins the clips, how large the frame is and whether a video composition
 * is needed. resolveTransition comes first, since decideFrame takes its result; decideFrame then
 * settles the sizes and captions that needsVideoComposition judges.
 */
#include "render/render_decisions.h"

#include <algorithm>
#include <cmath>

#include "render/caption_text.h"
#include "render/names.h"
#include "render/render_geometry.h"

namespace corvana::render {

double dissolveLength(const std::optional<double>& transitionDuration) {
  // Not-a-number would pass through min and max unchanged, so it is caught here. Otherwise 5 gives
  // 2, and 0 gives 0.1.
  if (!transitionDuration || std::isnan(*transitionDuration)) return kDefaultDissolveLength;
  return std::max(std::min(*transitionDuration, kMaximumDissolveLength), kMinimumDissolveLength);
}

Transition resolveTransition(const ProjectSpec& project) {
  const std::string name = lowerCaseName(project.transition.value_or("none"));
  const bool several = project.clips.size() >= 2;
  Transition transition;
  transition.isDissolve = several && name == "dissolve";
  transition.isFade = several && name == "fade";
  // A fade keeps overlap at 0, even when the project gives a transitionDuration.
  if (transition.isDissolve) transition.overlap = dissolveLength(project.transitionDuration);
  return transition;
}

bool hasCaptions(const std::vector<ClipSpec>& clips) {
  return std::any_of(clips.begin(), clips.end(),
                     [](const ClipSpec& clip) { return !captionText(clip).empty(); });
}

bool needsVideoComposition(bool hasCaptions, const Transition& transition,
                           const std::optional<graphics::Size>& measured,
                           graphics::Size renderSize) {
  if (hasCaptions || transition.isFade || transition.isDissolve) return true;
  return measured && (measured->width != renderSize.width || measured->height != renderSize.height);
}

FrameDecisions decideFrame(const ProjectSpec& project, const Transition& transition,
                           const std::optional<graphics::Size>& measured) {
  FrameDecisions decisions;
  decisions.compositionSize = measured.value_or(kFallbackCompositionSize);
  decisions.renderSize = targetSize(project.aspect, decisions.compositionSize);
  decisions.hasCaptions = hasCaptions(project.clips);
  // Takes measured itself, not compositionSize: if the 1280x720 fallback counted as a measurement,
  // an aspect of 1:1 would call for a composition with no video measured.
  decisions.needsVideoComposition =
      needsVideoComposition(decisions.hasCaptions, transition, measured, decisions.renderSize);
  return decisions;
}

}  // namespace corvana::render
