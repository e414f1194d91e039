#pragma once

#include <cstdint>
#include <vector>

#include "platform/base/result.h"
#include "platform/graphics/rgb_image.h"

namespace corvana::graphics {

// The PNG file for an opaque picture: 8-bit RGB, no alpha, zlib's default
// compression level. An empty image is refused; otherwise encoding fails
// only for want of memory. Either way the message is "cannot encode png".
Result<std::vector<std::uint8_t>> encodePng(const RgbImage& image);

}  // namespace corvana::graphics
