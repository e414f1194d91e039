#pragma once

#include "platform/graphics/bitmap.h"

namespace corvana::graphics {

// Resamples a premultiplied image to `width` x `height` pixels with an area
// (box) filter: each output pixel is the coverage-weighted mean of the source
// pixels under it, which keeps thin glyph strokes and soft shadows intact when
// a two-pixels-per-unit image is brought down to one pixel per unit.
RgbaImage scaleArea(const RgbaImage& source, int width, int height);

}  // namespace corvana::graphics
