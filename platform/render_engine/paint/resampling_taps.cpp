/*
 * Works out, along one axis, which source samples feed each canvas sample and with what weights.
 * axisOf and gridAxis describe source and canvas planes by spacing and origin, samplesWithin clips
 * a span to the grid, and makeTaps turns both descriptions into windows with normalised weights. A
 * table that proves to be a plain copy is cut down to one tap per output.
 */
#include "platform/render_engine/paint/resampling_taps.h"

#include <algorithm>
#include <cmath>

namespace corvana::media::engine {
namespace {

constexpr double kUnitTolerance = 1e-6;

}  // namespace

double cubic(double x) {
  x = std::abs(x);
  if (x < 1) return (1.5 * x - 2.5) * x * x + 1;
  if (x < 2) return ((-0.5 * x + 2.5) * x - 4) * x + 2;
  return 0;
}

PlaneAxis axisOf(const SourcePicture& p, int plane, bool horizontal) {
  if (plane == 0) return {horizontal ? p.width : p.height, 1, 0.5};
  const int log2 = horizontal ? p.log2ChromaWidth : p.log2ChromaHeight;
  const int luma = horizontal ? p.width : p.height;
  // Negating around the shift rounds up, so an odd size keeps its last chroma sample: 5 luma
  // columns at log2 1 give 3.
  return {-((-luma) >> log2), 1 << log2, horizontal ? p.chromaOriginX : p.chromaOriginY};
}

GridAxis gridAxis(const Canvas& canvas, int grid, bool horizontal) {
  const int plane = grid == 0 ? 0 : 1;
  return {Canvas::spacing(plane), horizontal ? Canvas::originX(plane) : Canvas::originY(plane),
          horizontal ? canvas.planeWidth(plane) : canvas.planeHeight(plane)};
}

void samplesWithin(const GridAxis& g, double lo, double hi, int& first, int& last) {
  first = std::max(0, static_cast<int>(std::ceil((lo - g.origin) / g.spacing)));
  last = std::min(g.length, static_cast<int>(std::ceil((hi - g.origin) / g.spacing)));
}

void makeTaps(ResamplingTaps& taps, int first, int last, const GridAxis& grid, int lo, int hi,
              double length, bool mirrored, const PlaneAxis& axis) {
  const double outputsPerSample = (hi - lo) / length * axis.factor / grid.spacing;
  // Shrinking stretches the kernel: at half size widen is 2 and radius 4, so up to 8 source
  // samples are read; enlarging keeps radius 2.
  const double widen = std::max(1.0, 1.0 / outputsPerSample);
  const double radius = 2 * widen;
  // Positions in [p - radius, p + radius); the one at p + radius weighs 0.
  taps.count = std::min(static_cast<int>(std::ceil(2 * radius)), axis.length);
  const int count = taps.count;
  const std::size_t outputs = static_cast<std::size_t>(last - first);
  taps.start.assign(outputs, 0);
  taps.weight.assign(outputs * count, 0.0f);
  bool unit = true;
  for (int x = first; x < last; ++x) {
    const double centre = grid.spacing * x + grid.origin;
    const double fraction = (centre - lo) / (hi - lo);
    const double u = (mirrored ? 1 - fraction : fraction) * length;
    const double p = (u - axis.origin) / axis.factor;
    const int rawStart = static_cast<int>(std::ceil(p - radius));
    const int rawCount = static_cast<int>(std::ceil(2 * radius));
    // The minimum taken for count keeps the upper bound from going negative, which std::clamp
    // needs.
    const int start = std::clamp(rawStart, 0, axis.length - count);
    const std::size_t base = static_cast<std::size_t>(x - first) * count;
    taps.start[x - first] = start;
    double sum = 0;
    for (int k = 0; k < rawCount; ++k) {
      const double w = cubic((rawStart + k - p) / widen);
      // Positions past an edge fold onto the edge sample, so several k can share a slot and their
      // weights must add up: with rawStart -1 and start 0, k 0 and 1 both fall on slot 0.
      const int at = std::clamp(rawStart + k, 0, axis.length - 1) - start;
      taps.weight[base + at] += static_cast<float>(w);
      sum += w;
    }
    int ones = 0;
    for (int k = 0; k < count; ++k) {
      float& w = taps.weight[base + k];
      if (sum != 0) w /= static_cast<float>(sum);
      if (std::abs(w - 1) < kUnitTolerance) {
        ++ones;
      } else if (!(std::abs(w) < kUnitTolerance)) {
        unit = false;
      }
    }
    if (ones != 1) unit = false;
  }
  taps.unit = unit;
  if (!unit) return;
  // Every output sample is one source sample: keep just that one.
  for (std::size_t i = 0; i < outputs; ++i) {
    // The search ends because unit guarantees one weight near 1 in each window.
    int k = 0;
    while (std::abs(taps.weight[i * count + k] - 1) >= kUnitTolerance) ++k;
    taps.start[i] += k;
  }
  taps.count = 1;
  taps.weight.assign(outputs, 1.0f);
}

}  // namespace corvana::media::engine
