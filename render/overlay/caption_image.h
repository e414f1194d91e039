#pragma once

#include <optional>
#include <string>

#include "platform/graphics/bitmap.h"

namespace corvana::render {

// One caption drawn into a new transparent image of `width` x `height` points
// at two pixels per point: white bold text, centred and wrapped at word
// boundaries, with a soft dark drop shadow and, when `plate` is set, a
// translucent dark rounded plate behind it. None when no bitmap can be made
// (a size under one pixel, or one too large to allocate).
std::optional<graphics::RgbaImage> makeTextImage(const std::string& text, double fontSize,
                                                 double width, double height, bool plate);

}  // namespace corvana::render
