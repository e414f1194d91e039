#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/graphics/geometry.h"
#include "platform/graphics/layer.h"

namespace corvana::render {

// The fade's key frames: key times (fractions of the fade's span, strictly
// increasing) and opacities of the black layer.
struct FadeKeyFrames {
  std::vector<double> keyTimes{0};
  std::vector<double> values{1};  // the output begins in full black
};

// Seconds of each half of a fade through black.
double fadeHalf(std::optional<double> transitionDuration);
// Seconds that the fade's animation lasts.
double fadeSpan(double totalDuration);
// Appends the key frame `value` at `time` seconds, as a fraction of `span`
// clamped to [0, 1], unless it would not lie more than 0.0001 after the last
// key time; then it is dropped with its value.
void push(FadeKeyFrames& frames, double span, double value, double time);
// Black at the start, clear after `half` seconds, through black at each cut
// (every start after the first), and black again at the end of `span`.
FadeKeyFrames fadeKeyFrames(const std::vector<double>& starts, double half, double span);

// What a clip says about its caption, as the project gives it.
struct CaptionSpec {
  std::optional<std::string> text;
  std::optional<std::string> textPosition;
  std::optional<double> textSize;
  std::optional<bool> textPlate;
};

// A caption's size and place in output pixels (origin bottom-left, y up).
struct CaptionGeometry {
  double fontSize = 0;
  graphics::Rect frame;
};

// The share of the output frame's height that a caption's font takes.
double captionSizeFraction(std::optional<double> textSize);
CaptionGeometry captionGeometry(graphics::Size renderSize, std::optional<double> textSize,
                                const std::optional<std::string>& textPosition);
// Invisible, fading in over the first 2 % of the clip's time on the output
// timeline and out over the last 2 %.
graphics::OpacityAnimation captionAnimation(double start, double duration);
graphics::OpacityAnimation fadeAnimation(const FadeKeyFrames& frames, double span);

// Everything the overlays need from the render plan, as plain values.
struct OverlayPlan {
  graphics::Size renderSize;
  std::vector<CaptionSpec> clips;  // in project order
  std::optional<double> transitionDuration;
  std::vector<double> starts;     // seconds on the output timeline, per clip
  std::vector<double> durations;  // seconds on the output timeline, per clip
  double totalDuration = 0;
  bool isFade = false;
  bool hasCaptions = false;
};

// The layer tree drawn over the video: the parent layer as large as the
// output frame, the video layer, the black fade layer when `isFade`, then one
// caption layer per clip with a caption (in clip order, above the fade).
// Caption images are drawn here, once; out of memory when there is no room
// to lay a caption out (graphics::checkTextRoom).
Result<graphics::AnimationTool> buildOverlayLayers(const OverlayPlan& plan);

}  // namespace corvana::render
