#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/graphics/pixel_memory.h"

namespace corvana::graphics {

// An opaque picture, 8 bits per channel in R, G, B order, rows from the top.
// Rows may be padded: `stride` is the distance in bytes from one row to the
// next.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::size_t stride = 0;
  std::vector<std::uint8_t, PixelAllocator<std::uint8_t>> pixels;

  const std::uint8_t* row(int y) const {
    return pixels.data() + stride * static_cast<std::size_t>(y);
  }
  std::uint8_t* row(int y) { return pixels.data() + stride * static_cast<std::size_t>(y); }
};

}  // namespace corvana::graphics
