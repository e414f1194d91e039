#pragma once

#include <array>
#include <cstdint>

#include "platform/graphics/geometry.h"
#include "platform/media/ffmpeg/ffmpeg.h"

namespace corvana::media {

// The display orientation of a track from a container's display matrix
// (16.16 fixed point, laid out a b u / c d v / tx ty w), snapped to the
// nearest quarter turn with or without mirroring. The translation is chosen
// so that a picture of `size` lands in the positive quadrant (y-down pixel
// coordinates): a phone portrait recording gives (0, 1, -1, 0, h, 0).
graphics::AffineTransform orientationFromDisplayMatrix(const std::array<std::int32_t, 9>& matrix,
                                                       graphics::Size size);

// The same snapping and translation for any transform's linear part.
graphics::AffineTransform uprightOrientation(double a, double b, double c, double d,
                                             graphics::Size size);

// A stream's display orientation from its display matrix, for a picture of
// `size`; no turn when the stream has no matrix.
graphics::AffineTransform streamOrientation(const AVStream* stream, graphics::Size size);

}  // namespace corvana::media
