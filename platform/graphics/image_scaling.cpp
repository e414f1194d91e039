/*
 * Resizes an image by averaging areas, one axis at a time. For each axis, footprints lists which
 * source pixels an output pixel covers and with what share; scaleArea applies the column lists to
 * each source row, then the row lists to those results. The values between the passes stay floats,
 * so rounding to bytes happens once, at the end.
 */
#include "platform/graphics/image_scaling.h"

#include <algorithm>
#include <cmath>

namespace corvana::graphics {
namespace {

// The source pixels that one output pixel covers, with their weights.
struct Footprint {
  int first = 0;
  std::vector<float> weights;
};

// Both lengths must be positive, which scaleArea ensures before calling.
std::vector<Footprint> footprints(int sourceLength, int targetLength) {
  std::vector<Footprint> result(targetLength);
  const double step = static_cast<double>(sourceLength) / targetLength;
  for (int d = 0; d < targetLength; ++d) {
    const double from = d * step;
    const double to = std::min<double>(sourceLength, (d + 1) * step);
    const int first = std::min(sourceLength - 1, static_cast<int>(std::floor(from)));
    // `to` is exclusive, hence the ceiling minus one. From 3 pixels to 2 the step is 1.5: output 0
    // spans 0 to 1.5 and takes pixels 0 and 1 with weights 2/3 and 1/3, output 1 takes pixels 1
    // and 2 with 1/3 and 2/3.
    const int last =
        std::max(first, std::min(sourceLength - 1, static_cast<int>(std::ceil(to)) - 1));
    Footprint& f = result[d];
    f.first = first;
    for (int s = first; s <= last; ++s) {
      const double overlap = std::min<double>(s + 1, to) - std::max<double>(s, from);
      // Dividing by the covered length makes the weights add up to about 1, so an even area keeps
      // its value.
      f.weights.push_back(static_cast<float>(std::max(0.0, overlap) / (to - from)));
    }
  }
  return result;
}

}  // namespace

RgbaImage scaleArea(const RgbaImage& source, int width, int height) {
  if (width <= 0 || height <= 0) return {};
  RgbaImage target(width, height);
  if (source.width <= 0 || source.height <= 0) return target;
  // Returns an exact copy, without the limit to alpha applied below.
  if (source.width == width && source.height == height) return source;

  const auto columns = footprints(source.width, width);
  const auto rows = footprints(source.height, height);

  // Horizontal pass into floats, row by row of the source.
  std::vector<float> horizontal(static_cast<std::size_t>(source.height) * width * 4);
  for (int y = 0; y < source.height; ++y) {
    const std::uint8_t* in = source.pixel(0, y);
    float* out = horizontal.data() + static_cast<std::size_t>(y) * width * 4;
    for (int x = 0; x < width; ++x) {
      const Footprint& f = columns[x];
      float sum[4] = {0, 0, 0, 0};
      for (std::size_t i = 0; i < f.weights.size(); ++i) {
        const std::uint8_t* p = in + (f.first + i) * 4;
        for (int c = 0; c < 4; ++c) sum[c] += f.weights[i] * p[c];
      }
      for (int c = 0; c < 4; ++c) out[x * 4 + c] = sum[c];
    }
  }
  std::vector<float> sum(static_cast<std::size_t>(width) * 4);
  for (int y = 0; y < height; ++y) {
    std::fill(sum.begin(), sum.end(), 0.0f);
    const Footprint& f = rows[y];
    for (std::size_t i = 0; i < f.weights.size(); ++i) {
      const float w = f.weights[i];
      const float* in = horizontal.data() + (f.first + i) * width * 4;
      for (int k = 0; k < width * 4; ++k) sum[k] += w * in[k];
    }
    std::uint8_t* out = target.pixel(0, y);
    for (int k = 0; k < width * 4; ++k) {
      out[k] = static_cast<std::uint8_t>(std::clamp(std::lround(sum[k]), 0L, 255L));
    }
  }
  // Rounding may leave a colour component a step above its alpha; keep the
  // premultiplied invariant that blending relies on.
  for (std::size_t i = 0; i < target.pixels.size(); i += 4) {
    const std::uint8_t a = target.pixels[i + 3];
    for (int c = 0; c < 3; ++c) target.pixels[i + c] = std::min(target.pixels[i + c], a);
  }
  return target;
}

}  // namespace corvana::graphics
