/*
 * Works out frame sizes and the transform that fits a clip into the render. displayedSize is the
 * base: videoSize takes the first track it can measure, and clipTransform scales from the size it
 * gives.
 */
#include "render/render_geometry.h"

#include <cmath>

#include "render/names.h"

namespace corvana::render {

std::optional<graphics::Size> displayedSize(graphics::Size natural,
                                            const graphics::AffineTransform& preferred) {
  const graphics::Size turned = graphics::apply(preferred, natural);
  // Zero, not-a-number and infinity alike give no frame to measure.
  const auto usable = [](double side) { return side != 0 && std::isfinite(side); };
  if (!usable(turned.width) || !usable(turned.height)) return std::nullopt;
  // A quarter turn can make 1920x1080 come out as -1080x1920, which is a frame of 1080x1920.
  return graphics::Size{std::fabs(turned.width), std::fabs(turned.height)};
}

std::optional<graphics::Size> videoSize(const std::vector<VideoTrackShape>& tracks) {
  for (const auto& track : tracks) {
    if (auto size = displayedSize(track.naturalSize, track.preferredTransform)) return size;
  }
  return std::nullopt;
}

graphics::Size targetSize(const std::optional<std::string>& aspect, graphics::Size natural) {
  const std::string name = lowerCaseName(aspect.value_or("original"));
  if (name == "9:16") return {1080, 1920};
  if (name == "1:1") return {1080, 1080};
  if (name == "16:9") return {1920, 1080};
  return natural;
}

graphics::AffineTransform clipTransform(graphics::Size naturalSize,
                                        const graphics::AffineTransform& preferredTransform,
                                        graphics::Size renderSize) {
  const auto shown = displayedSize(naturalSize, preferredTransform);
  // Without a usable size there is nothing to scale from, so only the clip's own transform
  // applies.
  if (!shown) return preferredTransform;
  // The turn comes first because shown is the size after it.
  return graphics::concat(preferredTransform, graphics::fillTransform(*shown, renderSize));
}

}  // namespace corvana::render
