/*
 * Turns an overlay plan into the layer tree drawn over the video. The video layer is added first,
 * then the black fade layer, then the captions; this order puts the captions above the black, so
 * they stay readable during a fade. Cut times in seconds become key times as fractions of one
 * span, and that same span must also be the fade animation's duration, or the black would miss the
 * cuts. Each caption is measured, drawn once into an image, and shown or hidden purely by an
 * opacity animation on its own layer.
 */
#include "render/overlay/overlays.h"

#include <algorithm>
#include <memory>

#include "platform/graphics_text/text_room.h"
#include "render/caption_text.h"
#include "render/names.h"
#include "render/overlay/caption_image.h"

namespace corvana::render {

// There is a lower limit but no upper one: a duration of 0.1 would give 0.05 and is raised to
// 0.08, while 3 gives 1.5.
double fadeHalf(std::optional<double> transitionDuration) {
  if (!transitionDuration) return 0.25;
  return std::max(*transitionDuration * 0.5, 0.08);
}

// Keeps the divisor in push above zero when the timeline is empty.
double fadeSpan(double totalDuration) {
  return totalDuration <= 0.1 ? 0.1 : totalDuration;
}

void push(FadeKeyFrames& frames, double span, double value, double time) {
  double t = time / span;
  if (!(t >= 0)) t = 0;  // negative, or not a number
  if (t > 1) t = 1;
  // With half 0.25, span 10 and cuts at 4 and 4.3, the second cut's clear frame at 0.405 is
  // dropped because 0.425 is already there; its black frame at 0.43 stays.
  if (!frames.keyTimes.empty() && t <= frames.keyTimes.back() + 0.0001) return;
  frames.keyTimes.push_back(t);
  frames.values.push_back(value);
}

FadeKeyFrames fadeKeyFrames(const std::vector<double>& starts, double half, double span) {
  FadeKeyFrames frames;
  push(frames, span, 0, half);
  for (std::size_t i = 1; i < starts.size(); ++i) {
    const double cut = starts[i];
    push(frames, span, 0, cut - half);
    push(frames, span, 1, cut);
    push(frames, span, 0, cut + half);
  }
  // No key frame before the end: after the last cut's fade-in the black
  // grows over the rest of the timeline.
  push(frames, span, 1, span);
  return frames;
}

double captionSizeFraction(std::optional<double> textSize) {
  if (!textSize) return 0.055;
  if (*textSize > 0.16) return 0.16;
  return std::max(*textSize, 0.02);
}

CaptionGeometry captionGeometry(graphics::Size renderSize, std::optional<double> textSize,
                                const std::optional<std::string>& textPosition) {
  const double W = renderSize.width;
  const double H = renderSize.height;
  CaptionGeometry geometry;
  geometry.fontSize = H * captionSizeFraction(textSize);
  // At the largest font, 0.16 of H, the box is 0.416 H high, so it fits the frame with its 0.05 H
  // margin. For H = 1080 and the default size, the font is 59.4 and the box 154.44 high.
  const double height = geometry.fontSize * 2.6;
  const double width = 0.9 * W;
  // Not trimmed: " top" is an unknown name and means the bottom.
  const std::string position = lowerCaseName(textPosition.value_or("bottom"));
  double y = 0.05 * H;
  if (position == "top") {
    y = H - height - 0.05 * H;
  } else if (position == "center") {
    y = (H - height) * 0.5;
  }
  geometry.frame = {0.05 * W, y, width, height};
  return geometry;
}

graphics::OpacityAnimation captionAnimation(double start, double duration) {
  graphics::OpacityAnimation animation;
  animation.values = {0, 1, 1, 0};
  animation.keyTimes = {0, 0.02, 0.98, 1};
  // Never exactly at the origin, where a begin time would mean "now" to the
  // animation system this mirrors.
  animation.beginTime = std::max(start, 0.0001);
  // Also covers the 0 that buildOverlayLayers passes for a clip without a planned duration.
  animation.duration = std::max(duration, 0.05);
  animation.fillMode = graphics::FillMode::forwards;
  animation.removedOnCompletion = false;
  return animation;
}

graphics::OpacityAnimation fadeAnimation(const FadeKeyFrames& frames, double span) {
  graphics::OpacityAnimation animation;
  animation.values = frames.values;
  animation.keyTimes = frames.keyTimes;
  animation.beginTime = 0.0001;
  animation.duration = span;
  animation.fillMode = graphics::FillMode::forwards;
  animation.removedOnCompletion = false;
  return animation;
}

Result<graphics::AnimationTool> buildOverlayLayers(const OverlayPlan& plan) {
  const graphics::Rect whole{0, 0, plan.renderSize.width, plan.renderSize.height};
  auto parentLayer = std::make_shared<graphics::Layer>();
  parentLayer->frame = whole;
  auto videoLayer = std::make_shared<graphics::Layer>();
  videoLayer->frame = parentLayer->frame;
  parentLayer->addSublayer(videoLayer);

  if (plan.isFade) {
    auto fadeLayer = std::make_shared<graphics::Layer>();
    fadeLayer->frame = parentLayer->frame;
    fadeLayer->backgroundColor = graphics::Color::gray(0, 1);
    const double half = fadeHalf(plan.transitionDuration);
    const double span = fadeSpan(plan.totalDuration);
    fadeLayer->addAnimation(fadeAnimation(fadeKeyFrames(plan.starts, half, span), span), "fade");
    parentLayer->addSublayer(fadeLayer);
  }

  if (plan.hasCaptions) {
    for (std::size_t i = 0; i < plan.clips.size(); ++i) {
      const CaptionSpec& clip = plan.clips[i];
      const std::string text = trimCaptionText(clip.text.value_or(""));
      if (text.empty()) continue;
      const CaptionGeometry geometry =
          captionGeometry(plan.renderSize, clip.textSize, clip.textPosition);
      // Before the font system is asked: where it finds no room it ends the
      // process rather than fail.
      CORVANA_CHECK(graphics::checkTextRoom());
      auto image = makeTextImage(text, geometry.fontSize, geometry.frame.width,
                                 geometry.frame.height, clip.textPlate.value_or(false));
      // A caption that yields no bitmap is left out and the render goes on, unlike a failed text
      // room check, which ends the build.
      if (!image) continue;
      auto captionLayer = std::make_shared<graphics::Layer>();
      captionLayer->contents = std::make_shared<const graphics::RgbaImage>(std::move(*image));
      // Must match the two pixels per point that makeTextImage draws with.
      captionLayer->contentsScale = 2.0;
      captionLayer->frame = geometry.frame;
      // Keeps the caption hidden until its animation begins.
      captionLayer->opacity = 0;
      const double start = i < plan.starts.size() ? plan.starts[i] : 0;
      const double duration = i < plan.durations.size() ? plan.durations[i] : 0;
      captionLayer->addAnimation(captionAnimation(start, duration), "visible");
      parentLayer->addSublayer(captionLayer);
    }
  }
  return graphics::AnimationTool{videoLayer, parentLayer};
}

}  // namespace corvana::render
