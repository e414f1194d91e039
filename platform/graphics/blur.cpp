#include "platform/graphics/blur.h"

#include <algorithm>
#include <cmath>

namespace corvana::graphics {
namespace {

std::vector<float> gaussianKernel(double sigma, int radius) {
  std::vector<float> kernel(2 * radius + 1);
  double sum = 0;
  for (int i = -radius; i <= radius; ++i) {
    const double w = std::exp(-(i * i) / (2 * sigma * sigma));
    kernel[i + radius] = static_cast<float>(w);
    sum += w;
  }
  for (auto& w : kernel) w = static_cast<float>(w / sum);
  return kernel;
}

struct Span {
  int first = 0;
  int last = -1;  // inclusive; last < first when empty
};

}  // namespace

void gaussianBlur(std::vector<std::uint8_t>& mask, int width, int height, double sigma) {
  if (!(sigma > 0) || width <= 0 || height <= 0) return;
  const int radius = static_cast<int>(std::ceil(3 * sigma));
  const auto kernel = gaussianKernel(sigma, radius);

  // Only the covered area, grown by the kernel's reach, can change: captions
  // cover a small part of their image.
  Span rows{height, -1}, cols{width, -1};
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = mask.data() + static_cast<std::size_t>(y) * width;
    for (int x = 0; x < width; ++x) {
      if (row[x] == 0) continue;
      rows.first = std::min(rows.first, y);
      rows.last = std::max(rows.last, y);
      cols.first = std::min(cols.first, x);
      cols.last = std::max(cols.last, x);
    }
  }
  if (rows.last < rows.first) return;
  const Span outRows{std::max(0, rows.first - radius), std::min(height - 1, rows.last + radius)};
  const Span outCols{std::max(0, cols.first - radius), std::min(width - 1, cols.last + radius)};
  const int regionWidth = outCols.last - outCols.first + 1;

  // Horizontal pass over the covered rows into floats, then a vertical pass
  // back into the mask over the grown region. Rows are padded with zeros so
  // that every output pixel takes the same taps (which vectorises).
  const int coveredRows = rows.last - rows.first + 1;
  const int taps = 2 * radius + 1;
  std::vector<float> padded(regionWidth + 2 * radius);
  std::vector<float> horizontal(static_cast<std::size_t>(coveredRows) * regionWidth, 0.0f);
  for (int y = rows.first; y <= rows.last; ++y) {
    const std::uint8_t* in = mask.data() + static_cast<std::size_t>(y) * width;
    // padded[i] holds column outCols.first - radius + i.
    std::fill(padded.begin(), padded.end(), 0.0f);
    for (int x = cols.first; x <= cols.last; ++x) padded[x - outCols.first + radius] = in[x];
    float* out = horizontal.data() + static_cast<std::size_t>(y - rows.first) * regionWidth;
    for (int k = 0; k < taps; ++k) {
      const float w = kernel[k];
      const float* src = padded.data() + k;
      for (int x = 0; x < regionWidth; ++x) out[x] += w * src[x];
    }
  }
  std::vector<float> sum(regionWidth);
  for (int y = outRows.first; y <= outRows.last; ++y) {
    std::fill(sum.begin(), sum.end(), 0.0f);
    const int from = std::max(rows.first, y - radius);
    const int to = std::min(rows.last, y + radius);
    for (int i = from; i <= to; ++i) {
      const float w = kernel[i - y + radius];
      const float* in = horizontal.data() + static_cast<std::size_t>(i - rows.first) * regionWidth;
      for (int x = 0; x < regionWidth; ++x) sum[x] += w * in[x];
    }
    std::uint8_t* out = mask.data() + static_cast<std::size_t>(y) * width + outCols.first;
    for (int x = 0; x < regionWidth; ++x) {
      out[x] = static_cast<std::uint8_t>(std::min(255.0f, sum[x] + 0.5f));
    }
  }
}

}  // namespace corvana::graphics
