#pragma once

#include "platform/graphics/geometry.h"
#include "platform/graphics/rgb_image.h"

namespace corvana::media {

// The picture turned and mirrored as the linear part of `orientation` says
// (a quarter-turn transform with or without mirroring, in y-down pixels),
// placed back in the positive quadrant. A quarter turn exchanges width and
// height. Any other transform leaves the picture as it is.
graphics::RgbImage orientImage(graphics::RgbImage image,
                               const graphics::AffineTransform& orientation);

}  // namespace corvana::media
