#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/graphics/rgb_image.h"

namespace corvana::graphics {

// The PNG file for an opaque picture: 8-bit RGB, no alpha, zlib's default
// compression level. Nothing when the image is empty or encoding fails.
std::optional<std::vector<std::uint8_t>> encodePng(const RgbImage& image);

}  // namespace corvana::graphics
