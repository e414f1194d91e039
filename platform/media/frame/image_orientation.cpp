#include "platform/media/frame/image_orientation.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "platform/base/parallel_parts.h"

namespace corvana::media {

graphics::RgbImage orientImage(graphics::RgbImage image, const graphics::AffineTransform& t) {
  const int a = static_cast<int>(std::lround(t.a));
  const int b = static_cast<int>(std::lround(t.b));
  const int c = static_cast<int>(std::lround(t.c));
  const int d = static_cast<int>(std::lround(t.d));
  // Only the eight quarter-turn orientations are pixel-exact moves.
  const bool quarterTurns = (a == 0) == (d == 0) && (b == 0) == (c == 0) && (a == 0) != (b == 0) &&
                            std::abs(a + b) == 1 && std::abs(c + d) == 1;
  if (!quarterTurns || (a == 1 && b == 0 && c == 0 && d == 1)) return image;

  graphics::RgbImage out;
  out.width = std::abs(a) * image.width + std::abs(c) * image.height;
  out.height = std::abs(b) * image.width + std::abs(d) * image.height;
  out.stride = static_cast<std::size_t>(out.width) * 3;
  out.pixels.resize(out.stride * static_cast<std::size_t>(out.height));

  // Source pixel (x, y) lands on (a x + c y + ox, b x + d y + oy); the
  // offsets bring the turned picture back into the positive quadrant, so
  // they follow from the matrix alone and every access stays inside.
  const long ox = (a < 0 ? image.width - 1 : 0) + (c < 0 ? image.height - 1 : 0);
  const long oy = (b < 0 ? image.width - 1 : 0) + (d < 0 ? image.height - 1 : 0);
  // The inverse of an orthogonal matrix is its transpose:
  // x = a (X - ox) + b (Y - oy), y = c (X - ox) + d (Y - oy).
  const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(image.stride);
  const std::ptrdiff_t stepX = a * 3 + c * stride;  // per output column
  const std::ptrdiff_t stepY = b * 3 + d * stride;  // per output row
  const std::ptrdiff_t origin = (a * -ox + b * -oy) * 3 + (c * -ox + d * -oy) * stride;
  const std::uint8_t* source = image.pixels.data();

  // Bands of output rows keep both the rows written and the source lines read
  // in cache when a quarter turn walks the source across its rows; the
  // parts of the picture are turned side by side.
  constexpr int band = 32;
  std::uint8_t* target = out.pixels.data();
  const std::ptrdiff_t targetStride = static_cast<std::ptrdiff_t>(out.stride);
  const int width = out.width;
  base::runInParts(base::usefulParts(out.pixels.size()), [&](int part, int parts) {
    const int first = base::partStart(out.height, part, parts);
    const int last = base::partStart(out.height, part + 1, parts);
    for (int top = first; top < last; top += band) {
      const int bottom = std::min(last, top + band);
      for (int x = 0; x < width; ++x) {
        for (int y = top; y < bottom; ++y) {
          const std::uint8_t* from = source + origin + x * stepX + y * stepY;
          std::uint8_t* to = target + y * targetStride + static_cast<std::ptrdiff_t>(x) * 3;
          to[0] = from[0];
          to[1] = from[1];
          to[2] = from[2];
        }
      }
    }
  });
  return out;
}

}  // namespace corvana::media
