#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/graphics/geometry.h"

namespace corvana::render {

// How a video track is measured: the natural size of the source of its first
// clip and that clip's own preferred transform (not the transform the track
// ends up with after later clips).
struct VideoTrackShape {
  graphics::Size naturalSize;
  graphics::AffineTransform preferredTransform;
};

// A frame of `natural` size as displayed under `preferred`, with the signs
// of a turn dropped; absent when either side comes out zero or not finite.
std::optional<graphics::Size> displayedSize(graphics::Size natural,
                                            const graphics::AffineTransform& preferred);

// The displayed size of the first track, in order, that has a usable one.
std::optional<graphics::Size> videoSize(const std::vector<VideoTrackShape>& tracks);

// The output frame for an aspect name ("16:9", "9:16", "1:1" after
// lower-casing); any other name or none keeps `natural` exactly.
graphics::Size targetSize(const std::optional<std::string>& aspect, graphics::Size natural);

// Scales `source` uniformly until it covers `target`, centred, cropping the
// overflow: the scale (s, 0, 0, s, 0, 0) followed by the centring translation.
// The identity when the source has no positive width and height.
using graphics::fillTransform;

// How one clip is drawn into the render: upright by its own preferred
// transform, then filling `renderSize` from its own displayed size. For an
// upright clip this is exactly fillTransform(natural, renderSize).
graphics::AffineTransform clipTransform(graphics::Size naturalSize,
                                        const graphics::AffineTransform& preferredTransform,
                                        graphics::Size renderSize);

}  // namespace corvana::render
