/*
 * Places a decoded Y'CbCr picture on the canvas under an affine transform. The transform is first
 * extended to start from stored samples, and its shape then decides the route: axis-aligned
 * placements go through precomputed filter taps, all others through a per-pixel inverse mapping.
 * Both routes leave three float planes at canvas resolution in planes_, which blend converts to
 * BT.709 and mixes into the canvas. The planes, taps, mask and intermediate lines are members
 * reused from draw to draw, so one painter must not draw on two threads at once.
 */
#include "platform/render_engine/picture_painter.h"

#include <algorithm>
#include <cmath>

namespace corvana::media::engine {
namespace {

// Keys' cubic convolution kernel (a = -0.5, Catmull-Rom).
double cubic(double x) {
  // The kernel is 1 at 0 and 0 at 1 and 2, so a point exactly on a sample returns that sample.
  // Halfway between samples the four weights are -0.0625, 0.5625, 0.5625 and -0.0625, which sum to
  // 1; the negative ones can push a result outside 0-255, hence the clamping in toByte and blend.
  x = std::abs(x);
  if (x < 1) return (1.5 * x - 2.5) * x * x + 1;
  if (x < 2) return ((-0.5 * x + 2.5) * x - 4) * x + 2;
  return 0;
}

// One axis of a plane as the filter sees it: `length` samples, sample i
// centred at luma coordinate factor * i + origin.
struct PlaneAxis {
  int length;
  int factor;
  double origin;
};

// Describes a plane in luma coordinates, so that luma and subsampled chroma can share one
// placement. Luma sample 0 is centred at 0.5; chroma takes its origin from the picture's chroma
// siting.
PlaneAxis axisOf(const SourcePicture& p, int plane, bool horizontal) {
  if (plane == 0) return {horizontal ? p.width : p.height, 1, 0.5};
  const int log2 = horizontal ? p.log2ChromaWidth : p.log2ChromaHeight;
  const int luma = horizontal ? p.width : p.height;
  // Negating around the shift rounds the chroma length up: 5 luma samples with a log2 of 1 give 3
  // chroma samples, where a plain shift would give 2 and lose the last.
  return {-((-luma) >> log2), 1 << log2, horizontal ? p.chromaOriginX : p.chromaOriginY};
}

// Taps for output pixels [first, last) of an axis whose edges lie at canvas
// coordinates lo and hi, showing source coordinates 0..length (reversed when
// `mirrored`).
void makeTaps(PicturePainter::Taps& taps, int first, int last, int lo, int hi, double length,
              bool mirrored, const PlaneAxis& axis) {
  // Canvas pixels covered by one sample of this plane. Below 1 the picture shrinks and the kernel
  // is stretched by the inverse, so that skipped samples are averaged in rather than aliased.
  // Showing 1920 luma samples on 960 pixels gives 0.5, a radius of 4 and 9 taps; chroma with
  // factor 2 gives 1, a radius of 2 and 5 taps.
  const double pixelsPerSample = (hi - lo) / length * axis.factor;
  const double widen = std::max(1.0, 1.0 / pixelsPerSample);
  const double radius = 2 * widen;
  taps.count = 2 * static_cast<int>(std::ceil(radius)) + 1;
  const std::size_t total = static_cast<std::size_t>(last - first) * taps.count;
  taps.index.assign(total, 0);
  taps.weight.assign(total, 0.0f);
  for (int x = first; x < last; ++x) {
    // Measured at the pixel's centre and from the unclipped edge lo, not from `first`, so cutting
    // the picture at the canvas border does not shift what remains.
    const double fraction = (x + 0.5 - lo) / (hi - lo);
    const double u = (mirrored ? 1 - fraction : fraction) * length;
    // From luma coordinate to sample index: with factor 2 and origin 0.5, u = 4.5 falls exactly on
    // chroma sample 2.
    const double p = (u - axis.origin) / axis.factor;
    const int start = static_cast<int>(std::ceil(p - radius));
    const std::size_t base = static_cast<std::size_t>(x - first) * taps.count;
    double sum = 0;
    for (int k = 0; k < taps.count; ++k) {
      const double w = cubic((start + k - p) / widen);
      // Taps beyond the picture repeat its edge sample. The weight still comes from the unclamped
      // position, so one index may occur several times with different weights.
      taps.index[base + k] = std::clamp(start + k, 0, axis.length - 1);
      taps.weight[base + k] = static_cast<float>(w);
      sum += w;
    }
    // Stretched weights add up to roughly `widen`, not 1. Dividing by the sum keeps flat areas at
    // their level.
    if (sum != 0) {
      for (int k = 0; k < taps.count; ++k) taps.weight[base + k] /= static_cast<float>(sum);
    }
  }
}

// Filters in two passes, across into `intermediate` and then down into `out`, which must hold
// width * height floats. Both strides count samples, not bytes; a quarter turn needs no code of
// its own because the caller just exchanges them.
template <class Sample>
void resamplePlane(const Sample* data, std::ptrdiff_t strideAcross, std::ptrdiff_t strideDown,
                   const PicturePainter::Taps& tx, const PicturePainter::Taps& ty, int width,
                   int height, std::vector<float>& intermediate, float* out) {
  // Only the source lines that the vertical taps reach are filtered across.
  int lowest = ty.index.empty() ? 0 : ty.index[0];
  int highest = lowest;
  for (int i : ty.index) {
    lowest = std::min(lowest, i);
    highest = std::max(highest, i);
  }
  const int lines = highest - lowest + 1;
  // Old contents may remain after the resize, which is harmless because the loop below writes each
  // element.
  intermediate.resize(static_cast<std::size_t>(lines) * width);
  for (int q = 0; q < lines; ++q) {
    const Sample* line = data + (q + lowest) * strideDown;
    float* dst = intermediate.data() + static_cast<std::size_t>(q) * width;
    for (int x = 0; x < width; ++x) {
      const int* index = tx.index.data() + static_cast<std::size_t>(x) * tx.count;
      const float* weight = tx.weight.data() + static_cast<std::size_t>(x) * tx.count;
      float sum = 0;
      for (int k = 0; k < tx.count; ++k) sum += weight[k] * line[index[k] * strideAcross];
      dst[x] = sum;
    }
  }
  for (int y = 0; y < height; ++y) {
    const int* index = ty.index.data() + static_cast<std::size_t>(y) * ty.count;
    const float* weight = ty.weight.data() + static_cast<std::size_t>(y) * ty.count;
    float* dst = out + static_cast<std::size_t>(y) * width;
    std::fill(dst, dst + width, 0.0f);
    for (int k = 0; k < ty.count; ++k) {
      const float w = weight[k];
      // The tap window is slightly wider than the kernel, so some weights are zero and their whole
      // row can be skipped.
      if (w == 0) continue;
      const float* src = intermediate.data() + static_cast<std::size_t>(index[k] - lowest) * width;
      for (int x = 0; x < width; ++x) dst[x] += w * src[x];
    }
  }
}

// Reads one point given in sample indices, from the 4 by 4 samples around it. The unstretched
// weights already sum to 1, so nothing is divided. For px = 3.25 the columns are 2 to 5, at
// distances 1.25, 0.25, 0.75 and 1.75.
template <class Sample>
float sampleCubic(const Sample* data, std::ptrdiff_t stride, int width, int height, double px,
                  double py) {
  const int x0 = static_cast<int>(std::floor(px)) - 1;
  const int y0 = static_cast<int>(std::floor(py)) - 1;
  double sum = 0;
  for (int j = 0; j < 4; ++j) {
    const double wy = cubic(y0 + j - py);
    const Sample* line = data + std::clamp(y0 + j, 0, height - 1) * stride;
    double across = 0;
    for (int i = 0; i < 4; ++i)
      across += cubic(x0 + i - px) * line[std::clamp(x0 + i, 0, width - 1)];
    sum += wy * across;
  }
  return static_cast<float>(sum);
}

// Rounds to nearest by adding a half and truncating. The clamp must precede the cast, since
// converting an out-of-range float to an integer type is undefined.
std::uint8_t toByte(float v) {
  return static_cast<std::uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f));
}

}  // namespace

void PicturePainter::draw(const SourcePicture& picture, graphics::Size naturalSize,
                          const graphics::AffineTransform& toCanvas, double opacity,
                          Canvas& canvas) {
  // Written as a negation so that a NaN opacity is turned away too.
  if (!(opacity > 0) || picture.width <= 0 || picture.height <= 0) return;
  opacity = std::min(opacity, 1.0);
  // Stored samples to natural size: the sample aspect ratio, and any change
  // of frame size along the stream.
  const bool knownSize = naturalSize.width > 0 && naturalSize.height > 0;
  // For example, 1440 stored samples with a natural width of 1920 give 1.333. The scale goes first
  // in the concatenation because toCanvas expects natural-size coordinates.
  const double sx = knownSize ? naturalSize.width / picture.width : 1;
  const double sy = knownSize ? naturalSize.height / picture.height : 1;
  const graphics::AffineTransform t =
      graphics::concat(graphics::AffineTransform::scale(sx, sy), toCanvas);
  // NaN or infinity would otherwise reach the conversions to int that find the pixel edges.
  if (![&] {
        for (double v : {t.a, t.b, t.c, t.d, t.tx, t.ty})
          if (!std::isfinite(v)) return false;
        return true;
      }()) {
    return;
  }
  const double largest = std::max({std::abs(t.a), std::abs(t.b), std::abs(t.c), std::abs(t.d)});
  // Relative to the largest coefficient, so the test works at any scale. A quarter turn built from
  // sine and cosine leaves residues near 1e-16, which must not send it down the general route.
  const double tiny = largest * 1e-9;
  if (std::abs(t.b) <= tiny && std::abs(t.c) <= tiny && t.a != 0 && t.d != 0) {
    drawSeparable(picture, t, false, opacity, canvas);
  } else if (std::abs(t.a) <= tiny && std::abs(t.d) <= tiny && t.b != 0 && t.c != 0) {
    drawSeparable(picture, t, true, opacity, canvas);
  } else if (t.a * t.d - t.b * t.c != 0) {
    // A zero determinant flattens the picture to a line or point, so nothing is drawn; drawGeneral
    // divides by this value.
    drawGeneral(picture, t, opacity, canvas);
  }
}

void PicturePainter::drawSeparable(const SourcePicture& picture, const graphics::AffineTransform& t,
                                   bool swapped, double opacity, Canvas& canvas) {
  // Canvas x follows stored x (or stored y when the picture is turned a
  // quarter), canvas y the other stored axis.
  const double coefX = swapped ? t.c : t.a;
  const double coefY = swapped ? t.b : t.d;
  const double lengthX = swapped ? picture.height : picture.width;
  const double lengthY = swapped ? picture.width : picture.height;
  const auto edges = [](double coef, double offset, double length, int& lo, int& hi) {
    const double e0 = offset;
    const double e1 = offset + coef * length;
    // Each edge is rounded by itself, so two pictures that meet at 640.4 both use 640 and leave
    // neither gap nor overlap. A negative coefficient swaps the ends: offset 960, coefficient -0.5
    // and length 1920 give lo 0 and hi 960, and the mirroring is passed on to makeTaps.
    lo = static_cast<int>(std::lround(std::min(e0, e1)));
    hi = static_cast<int>(std::lround(std::max(e0, e1)));
  };
  int loX, hiX, loY, hiY;
  edges(coefX, t.tx, lengthX, loX, hiX);
  edges(coefY, t.ty, lengthY, loY, hiY);
  Region region{std::max(loX, 0), std::max(loY, 0), std::min(hiX, canvas.width()),
                std::min(hiY, canvas.height())};
  if (hiX <= loX || hiY <= loY || region.width() <= 0 || region.height() <= 0) return;

  const std::size_t area = static_cast<std::size_t>(region.width()) * region.height();
  for (int plane = 0; plane < 3; ++plane) {
    const PlaneAxis axisX = axisOf(picture, plane, !swapped);
    const PlaneAxis axisY = axisOf(picture, plane, swapped);
    // Rebuilt for each plane, as chroma has its own factor and origin. The lengths stay in luma
    // units, and every plane comes out at full canvas resolution.
    makeTaps(tapsX_, region.x0, region.x1, loX, hiX, lengthX, coefX < 0, axisX);
    makeTaps(tapsY_, region.y0, region.y1, loY, hiY, lengthY, coefY < 0, axisY);
    planes_[plane].resize(area);
    // linesize counts bytes, while the resampler steps in samples, which take two bytes in a wide
    // picture.
    const std::ptrdiff_t line = picture.linesize[plane] / (picture.wide ? 2 : 1);
    const std::ptrdiff_t across = swapped ? line : 1;
    const std::ptrdiff_t down = swapped ? 1 : line;
    if (picture.wide) {
      resamplePlane(reinterpret_cast<const std::uint16_t*>(picture.data[plane]), across, down,
                    tapsX_, tapsY_, region.width(), region.height(), intermediate_,
                    planes_[plane].data());
    } else {
      resamplePlane(picture.data[plane], across, down, tapsX_, tapsY_, region.width(),
                    region.height(), intermediate_, planes_[plane].data());
    }
  }
  blend(picture, region, opacity, false, canvas);
}

void PicturePainter::drawGeneral(const SourcePicture& picture, const graphics::AffineTransform& t,
                                 double opacity, Canvas& canvas) {
  const graphics::Point corners[4] = {{0, 0},
                                      {double(picture.width), 0},
                                      {0, double(picture.height)},
                                      {double(picture.width), double(picture.height)}};
  double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
  for (const auto& corner : corners) {
    const auto p = graphics::apply(t, corner);
    minX = std::min(minX, p.x);
    maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y);
    maxY = std::max(maxY, p.y);
  }
  // Rounded outwards so that no touched pixel is missed, then cut to the canvas; the mask later
  // drops the pixels that the slanted edges leave out.
  Region region{std::max(static_cast<int>(std::floor(minX)), 0),
                std::max(static_cast<int>(std::floor(minY)), 0),
                std::min(static_cast<int>(std::ceil(maxX)), canvas.width()),
                std::min(static_cast<int>(std::ceil(maxY)), canvas.height())};
  if (region.width() <= 0 || region.height() <= 0) return;
  const double det = t.a * t.d - t.b * t.c;
  const graphics::AffineTransform inverse{t.d / det,
                                          -t.b / det,
                                          -t.c / det,
                                          t.a / det,
                                          (t.c * t.ty - t.d * t.tx) / det,
                                          (t.b * t.tx - t.a * t.ty) / det};
  const std::size_t area = static_cast<std::size_t>(region.width()) * region.height();
  // Cleared on every call, since pixels outside the picture are skipped below and would otherwise
  // keep marks from an earlier draw.
  mask_.assign(area, 0);
  for (auto& plane : planes_) plane.assign(area, 0.0f);
  for (int y = region.y0; y < region.y1; ++y) {
    for (int x = region.x0; x < region.x1; ++x) {
      // Going backwards from each pixel centre to a stored luma position gives every output pixel
      // exactly one value, with no holes.
      const auto s = graphics::apply(inverse, graphics::Point{x + 0.5, y + 0.5});
      if (s.x < 0 || s.y < 0 || s.x >= picture.width || s.y >= picture.height) continue;
      const std::size_t at =
          static_cast<std::size_t>(y - region.y0) * region.width() + (x - region.x0);
      mask_[at] = 1;
      for (int plane = 0; plane < 3; ++plane) {
        const PlaneAxis ax = axisOf(picture, plane, true);
        const PlaneAxis ay = axisOf(picture, plane, false);
        const double px = (s.x - ax.origin) / ax.factor;
        const double py = (s.y - ay.origin) / ay.factor;
        const std::ptrdiff_t line = picture.linesize[plane] / (picture.wide ? 2 : 1);
        planes_[plane][at] =
            picture.wide ? sampleCubic(reinterpret_cast<const std::uint16_t*>(picture.data[plane]),
                                       line, ax.length, ay.length, px, py)
                         : sampleCubic(picture.data[plane], line, ax.length, ay.length, px, py);
      }
    }
  }
  blend(picture, region, opacity, true, canvas);
}

void PicturePainter::blend(const SourcePicture& picture, const Region& region, double opacity,
                           bool masked, Canvas& canvas) {
  const ColourConversion c = conversionToBt709(picture.colour);
  const float o = static_cast<float>(opacity);
  const bool opaque = opacity >= 1;
  if (c.identity && opaque && !masked) {
    // The usual case, a BT.709 source drawn fully: each plane on its own.
    for (int plane = 0; plane < 3; ++plane) {
      for (int y = 0; y < region.height(); ++y) {
        std::uint8_t* out = canvas.row(plane, y + region.y0) + region.x0;
        const float* in = planes_[plane].data() + static_cast<std::size_t>(y) * region.width();
        for (int x = 0; x < region.width(); ++x) out[x] = toByte(in[x]);
      }
    }
    return;
  }
  for (int y = 0; y < region.height(); ++y) {
    // The same x and y address all three planes: the canvas keeps chroma at full resolution.
    std::uint8_t* out[3] = {canvas.row(0, y + region.y0) + region.x0,
                            canvas.row(1, y + region.y0) + region.x0,
                            canvas.row(2, y + region.y0) + region.x0};
    const std::size_t base = static_cast<std::size_t>(y) * region.width();
    const float* in[3] = {planes_[0].data() + base, planes_[1].data() + base,
                          planes_[2].data() + base};
    for (int x = 0; x < region.width(); ++x) {
      if (masked && !mask_[base + x]) continue;
      float v[3];
      if (c.identity) {
        v[0] = in[0][x];
        v[1] = in[1][x];
        v[2] = in[2][x];
      } else {
        for (int i = 0; i < 3; ++i) {
          v[i] = c.m[i][0] * in[0][x] + c.m[i][1] * in[1][x] + c.m[i][2] * in[2][x] + c.offset[i];
        }
      }
      for (int i = 0; i < 3; ++i) {
        if (opaque) {
          out[i][x] = toByte(v[i]);
        } else {
          const float below = out[i][x];
          // Clamped before mixing so that filter overshoot does not leak into the blend: 270 over
          // 100 at opacity 0.5 counts as 255 and gives 178, not 185.
          out[i][x] = toByte(below + (std::clamp(v[i], 0.0f, 255.0f) - below) * o);
        }
      }
    }
  }
}

}  // namespace corvana::media::engine
