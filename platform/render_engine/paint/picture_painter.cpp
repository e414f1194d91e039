/*
 * Draws a decoded picture onto the canvas's luma and chroma grids at a given transform and
 * opacity. Upright, mirrored and quarter-turned placements go through separable taps, or a plain
 * copy where samples match one to one; other invertible transforms are sampled point by point
 * through the inverse. Both paths leave resampled source planes in values_, and blend converts
 * their colour and mixes them into the canvas. The taps, values_, mask_ and the tone-mapping
 * choice are members reused from draw to draw, so one painter can draw only one picture at a time.
 */
#include "platform/render_engine/paint/picture_painter.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/base/parallel_parts.h"

namespace corvana::media::engine {
namespace {

// Output rows [rowBegin, rowEnd) of a plane resampled by separable taps,
// into `out` (rows of `width` samples, the first at row 0).
template <class Sample>
void resamplePlane(const Sample* data, std::ptrdiff_t across, std::ptrdiff_t down,
                   const PicturePainter::Taps& tx, const PicturePainter::Taps& ty, int width,
                   int rowBegin, int rowEnd, std::vector<float>& intermediate, float* out) {
  // Must come first: an empty band may have no tap at rowBegin to read.
  if (rowEnd <= rowBegin) return;
  // Only the source lines that the vertical taps of these rows reach are
  // filtered across.
  int lowest = ty.start[rowBegin];
  // With four taps and starts 10, 10 and 11, lowest is 10 and highest 14, so five source lines are
  // filtered.
  int highest = lowest;
  for (int y = rowBegin; y < rowEnd; ++y) {
    lowest = std::min(lowest, ty.start[y]);
    highest = std::max(highest, ty.start[y] + ty.count - 1);
  }
  const int lines = highest - lowest + 1;
  intermediate.resize(static_cast<std::size_t>(lines) * width);
  for (int q = 0; q < lines; ++q) {
    const Sample* line = data + (q + lowest) * down;
    float* dst = intermediate.data() + static_cast<std::size_t>(q) * width;
    // A single tap is taken to weigh 1: its weight is not read.
    if (tx.count == 1) {
      for (int x = 0; x < width; ++x) dst[x] = line[tx.start[x] * across];
      continue;
    }
    if (tx.count == 4 && across == 1) {
      // Enlarging along rows, the common case: four taps, read in order.
      const float* weight = tx.weight.data();
      for (int x = 0; x < width; ++x, weight += 4) {
        const Sample* in = line + tx.start[x];
        dst[x] = weight[0] * in[0] + weight[1] * in[1] + weight[2] * in[2] + weight[3] * in[3];
      }
      continue;
    }
    for (int x = 0; x < width; ++x) {
      const Sample* in = line + tx.start[x] * across;
      const float* weight = tx.weight.data() + static_cast<std::size_t>(x) * tx.count;
      float sum = 0;
      for (int k = 0; k < tx.count; ++k) sum += weight[k] * in[k * across];
      dst[x] = sum;
    }
  }
  // `out` is shared by the bands and indexed by the region's row, so each band writes rows of its
  // own, while `intermediate` belongs to one band and begins at source line `lowest`.
  for (int y = rowBegin; y < rowEnd; ++y) {
    const float* weight = ty.weight.data() + static_cast<std::size_t>(y) * ty.count;
    float* dst = out + static_cast<std::size_t>(y) * width;
    const float* src = intermediate.data() + static_cast<std::size_t>(ty.start[y] - lowest) * width;
    if (ty.count == 4) {
      const float w0 = weight[0], w1 = weight[1], w2 = weight[2], w3 = weight[3];
      const float* s1 = src + width;
      const float* s2 = s1 + width;
      const float* s3 = s2 + width;
      for (int x = 0; x < width; ++x) dst[x] = w0 * src[x] + w1 * s1[x] + w2 * s2[x] + w3 * s3[x];
      continue;
    }
    // Any other tap count adds up line by line, so the row must start from zero; `out` may still
    // hold values of an earlier draw.
    std::fill(dst, dst + width, 0.0f);
    for (int k = 0; k < ty.count; ++k, src += width) {
      const float w = weight[k];
      if (w == 0) continue;
      for (int x = 0; x < width; ++x) dst[x] += w * src[x];
    }
  }
}

// Copies a `width` x `height` block whose rows are `across` apart in memory
// and whose samples within a row are `down` apart into rows of `width`
// contiguous samples, in tiles so that both sides stay in cache.
template <class Sample, class Out>
void gatherRows(const Sample* data, std::ptrdiff_t across, std::ptrdiff_t down, int width,
                int height, Out* out, std::ptrdiff_t outStride) {
  // Samples of a row already lie side by side, so whole rows can be copied without tiles.
  if (across == 1) {
    for (int y = 0; y < height; ++y) std::copy_n(data + y * down, width, out + y * outStride);
    return;
  }
  constexpr int kTile = 32;
  for (int y0 = 0; y0 < height; y0 += kTile) {
    const int y1 = std::min(height, y0 + kTile);
    for (int x0 = 0; x0 < width; x0 += kTile) {
      const int x1 = std::min(width, x0 + kTile);
      for (int y = y0; y < y1; ++y) {
        // `down` leads from one output row to the next and `across` from one sample to the next
        // within it. Either may be negative, for a mirrored copy; `data` then points at the sample
        // that comes first in the output.
        const Sample* in = data + y * down;
        Out* row = out + y * outStride;
        for (int x = x0; x < x1; ++x) row[x] = static_cast<Out>(in[x * across]);
      }
    }
  }
}

// Cubic interpolation over the 4 x 4 samples around (px, py), given in sample indices of the
// plane, with `stride` in samples. For px = 5.3 it reads columns 4 to 7, at distances -1.3, -0.3,
// 0.7 and 1.7. Indices past an edge are clamped, which repeats the border sample.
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

// Adds a half and truncates, which rounds to nearest: 127.6 becomes 128. The clamp comes before
// the cast because converting an out-of-range float to an integer is undefined.
std::uint8_t toByte(float v) {
  return static_cast<std::uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f));
}

// The distance between the source samples of neighbouring output samples
// of a one-to-one axis, and whether it is the same all along (+1 or -1).
int step(const PicturePainter::Taps& taps) {
  // An axis with a single output has no neighbour to measure, so it counts as +1 and passes
  // inStep.
  return taps.start.size() > 1 ? taps.start[1] - taps.start[0] : 1;
}

// Compares the first step and the distance between the two ends: starts 7, 6, 5 give step -1 and a
// span of -2, which is -1 * 2. The taps must not be empty, which drawSeparable ensures by skipping
// empty regions.
bool inStep(const PicturePainter::Taps& taps) {
  const int s = step(taps);
  return (s == 1 || s == -1) &&
         taps.start.back() - taps.start.front() == s * static_cast<int>(taps.start.size() - 1);
}

// The source planes each canvas grid needs: its own, and for a conversion
// whose rows mix luma and chroma, the others.
struct Needs {
  // Indexed by grid (0 luma, 1 chroma), then by source plane.
  bool plane[2][3] = {};
};

// Decides which planes are resampled into values_, so it must cover whatever blend reads. Blend
// follows a cross term only where its weight is not 0, the same test as here; a looser test there
// would read values never filled for this picture.
Needs needsOf(const ColourConversion& c, bool toneMapped) {
  Needs n;
  n.plane[0][0] = n.plane[1][1] = n.plane[1][2] = true;
  if (toneMapped) {
    // Every output value depends on all three components.
    n.plane[0][1] = n.plane[0][2] = n.plane[1][0] = true;
    return n;
  }
  if (!c.identity) {
    n.plane[0][1] = n.plane[0][2] = c.m[0][1] != 0 || c.m[0][2] != 0;
    n.plane[1][0] = c.m[1][0] != 0 || c.m[2][0] != 0;
  }
  return n;
}

// Line sizes are in bytes, while the pointers here step in samples: 3840 bytes of 16-bit samples
// make a line of 1920.
int planeLine(const SourcePicture& picture, int plane) {
  return picture.linesize[plane] / (picture.wide ? 2 : 1);
}

}  // namespace

void PicturePainter::draw(const SourcePicture& picture, graphics::Size naturalSize,
                          const graphics::AffineTransform& toCanvas, double opacity,
                          Canvas& canvas) {
  // Written as a negated comparison so that a NaN opacity is turned away too.
  if (!(opacity > 0) || picture.width <= 0 || picture.height <= 0) return;
  opacity = std::min(opacity, 1.0);
  // Stored samples to natural size: the sample aspect ratio, and any change
  // of frame size along the stream.
  const bool knownSize = naturalSize.width > 0 && naturalSize.height > 0;
  const double sx = knownSize ? naturalSize.width / picture.width : 1;
  const double sy = knownSize ? naturalSize.height / picture.height : 1;
  const graphics::AffineTransform t =
      graphics::concat(graphics::AffineTransform::scale(sx, sy), toCanvas);
  // Rounding an infinite or NaN edge to an integer has no defined result, so such a transform
  // draws nothing.
  if (![&] {
        for (double v : {t.a, t.b, t.c, t.d, t.tx, t.ty})
          if (!std::isfinite(v)) return false;
        return true;
      }()) {
    return;
  }
  const ColourConversion colour = conversionToBt709(picture.colour);
  // Cleared for each picture, or a standard-range one would be tone-mapped with the table of the
  // HDR picture before it. Below, a non-null pointer is what switches tone mapping on.
  toneMapping_ = nullptr;
  if (picture.colour.hdr.needsMapping()) {
    toneMapping_ = &toneMappingFor(picture.colour.hdr);
    toRgb_ = conversionToRgb(picture.colour);
  }
  // The tolerance is relative to the largest coefficient, because a quarter turn built from
  // cosines leaves about 6e-17 where 0 is meant. Without it such a turn would take the slower
  // general path. A transform that flattens the picture to a line or a point fits none of the
  // three branches and draws nothing.
  const double largest = std::max({std::abs(t.a), std::abs(t.b), std::abs(t.c), std::abs(t.d)});
  const double tiny = largest * 1e-9;
  if (std::abs(t.b) <= tiny && std::abs(t.c) <= tiny && t.a != 0 && t.d != 0) {
    drawSeparable(picture, t, false, colour, opacity, canvas);
  } else if (std::abs(t.a) <= tiny && std::abs(t.d) <= tiny && t.b != 0 && t.c != 0) {
    drawSeparable(picture, t, true, colour, opacity, canvas);
  } else if (t.a * t.d - t.b * t.c != 0) {
    drawGeneral(picture, t, colour, opacity, canvas);
  }
}

void PicturePainter::drawSeparable(const SourcePicture& picture, const graphics::AffineTransform& t,
                                   bool swapped, const ColourConversion& colour, double opacity,
                                   Canvas& canvas) {
  // Canvas x follows stored x (or stored y when the picture is turned a
  // quarter), canvas y the other stored axis.
  const double coefX = swapped ? t.c : t.a;
  // A turned picture has x = c * storedY + tx and y = b * storedX + ty, hence the crossed
  // coefficients and lengths.
  const double coefY = swapped ? t.b : t.d;
  const double lengthX = swapped ? picture.height : picture.width;
  const double lengthY = swapped ? picture.width : picture.height;
  // Rounds the picture's edges to whole luma pixels, in rising order whatever the sign of `coef`.
  // With offset 1080, coefficient -1 and length 1080 the edges are 1080 and 0, giving lo = 0 and
  // hi = 1080; the mirroring is passed on separately as coef < 0.
  const auto edges = [](double coef, double offset, double length, int& lo, int& hi) {
    const double e0 = offset;
    const double e1 = offset + coef * length;
    lo = static_cast<int>(std::lround(std::min(e0, e1)));
    hi = static_cast<int>(std::lround(std::max(e0, e1)));
  };
  int loX, hiX, loY, hiY;
  edges(coefX, t.tx, lengthX, loX, hiX);
  edges(coefY, t.ty, lengthY, loY, hiY);
  // A picture thinner than a pixel can round to nothing.
  if (hiX <= loX || hiY <= loY) return;
  if (toneMapping_ != nullptr) {
    const SeparablePlacement placement{loX,     hiX,         loY,         hiY,    lengthX,
                                       lengthY, coefX < 0.0, coefY < 0.0, swapped};
    toneMappedPainter_.draw(picture, placement, *toneMapping_, toRgb_, opacity, canvas);
    return;
  }

  const Needs needs = needsOf(colour, toneMapping_ != nullptr);
  // Stored bytes can go to the canvas untouched only if they are 8-bit, need no conversion and
  // hide what is below. With an identity conversion each grid needs just its own planes, so the
  // source plane number is also the canvas plane number.
  const bool direct = colour.identity && opacity >= 1 && !picture.wide && !toneMapping_;
  for (int grid = 0; grid < 2; ++grid) {
    const GridAxis gx = gridAxis(canvas, grid, true);
    const GridAxis gy = gridAxis(canvas, grid, false);
    Region region;
    // The region is clipped to the canvas, but the taps below are still made from the unclipped
    // edges, so clipping doesn't shift or rescale the visible part.
    samplesWithin(gx, std::max(loX, 0), std::min(hiX, canvas.width()), region.x0, region.x1);
    samplesWithin(gy, std::max(loY, 0), std::min(hiY, canvas.height()), region.y0, region.y1);
    if (region.empty()) continue;
    const std::size_t area = static_cast<std::size_t>(region.width()) * region.height();
    const int parts = std::min(base::usefulParts(area * sizeof(float)), region.height());
    // Each part has its own scratch buffer. The list is grown before the parts start, as growing
    // it while they run would move buffers in use.
    if (intermediates_.size() < static_cast<std::size_t>(parts)) intermediates_.resize(parts);
    bool copied = true;
    for (int plane = 0; plane < 3; ++plane) {
      if (!needs.plane[grid][plane]) continue;
      makeTaps(tapsX_, region.x0, region.x1, gx, loX, hiX, lengthX, coefX < 0,
               axisOf(picture, plane, !swapped));
      makeTaps(tapsY_, region.y0, region.y1, gy, loY, hiY, lengthY, coefY < 0,
               axisOf(picture, plane, swapped));
      const std::ptrdiff_t line = planeLine(picture, plane);
      // On a turned picture, one step along canvas x is one stored line, and one step down is one
      // stored sample.
      const std::ptrdiff_t across = swapped ? line : 1;
      const std::ptrdiff_t down = swapped ? 1 : line;
      if (direct && tapsX_.unit && tapsY_.unit && inStep(tapsX_) && inStep(tapsY_)) {
        // Sample for sample: a copy, turned or mirrored as placed.
        const std::ptrdiff_t stepX = step(tapsX_) * across;
        const std::ptrdiff_t stepY = step(tapsY_) * down;
        // Starts at the source sample of the region's first output. Mirrored along x from start
        // 1919, stepX is -1 and the row reads 1919, 1918 and so on.
        gatherRows(
            picture.data[plane] + tapsY_.start.front() * down + tapsX_.start.front() * across,
            stepX, stepY, region.width(), region.height(), canvas.row(plane, region.y0) + region.x0,
            canvas.planeWidth(plane));
        continue;
      }
      copied = false;
      // No clearing is needed: the bands together write every sample of the region.
      values_[grid][plane].resize(area);
      float* out = values_[grid][plane].data();
      const auto resample = [&](const auto* data, auto& turnedBuffer) {
        auto source = std::make_pair(data, down);
        std::ptrdiff_t step = across;
        if (swapped) {
          // This rewrites the starts in tapsX_ and tapsY_ to suit the copy, so it has to finish
          // before the parts read them. The next plane is unaffected, as makeTaps runs again for
          // it.
          source = turnedSource(data, across, down, turnedBuffer);
          step = 1;
        }
        // Bands of output rows side by side; each output sample is
        // computed exactly as one pass over the whole region would.
        base::runInParts(parts, [&](int part, int count) {
          resamplePlane(source.first, step, source.second, tapsX_, tapsY_, region.width(),
                        base::partStart(region.height(), part, count),
                        base::partStart(region.height(), part + 1, count), intermediates_[part],
                        out);
        });
      };
      if (picture.wide) {
        resample(reinterpret_cast<const std::uint16_t*>(picture.data[plane]), wideTurned_);
      } else {
        resample(picture.data[plane], turned_);
      }
    }
    // Each plane this grid needs was copied straight to the canvas, and values_ holds nothing for
    // it to blend.
    if (copied) continue;
    base::runInParts(parts, [&](int part, int count) {
      blend(grid, region, colour, opacity, false, canvas,
            base::partStart(region.height(), part, count),
            base::partStart(region.height(), part + 1, count));
    });
  }
}

// Returns the copy's first sample and its line length in samples. The pointer leads into `buffer`,
// so it holds only until the buffer is next resized.
template <class Sample>
std::pair<const Sample*, std::ptrdiff_t> PicturePainter::turnedSource(const Sample* data,
                                                                      std::ptrdiff_t across,
                                                                      std::ptrdiff_t down,
                                                                      std::vector<Sample>& buffer) {
  // The part of the plane that the taps read, copied so that the filter
  // along canvas rows reads along memory rows; the taps follow the copy.
  int x0 = tapsX_.start.front(), x1 = x0, y0 = tapsY_.start.front(), y1 = y0;
  for (int v : tapsX_.start) {
    x0 = std::min(x0, v);
    // The upper bounds are exclusive. Starts from 10 to 20 with four taps give x0 = 10 and x1 =
    // 24, a copy 14 samples wide.
    x1 = std::max(x1, v + tapsX_.count);
  }
  for (int v : tapsY_.start) {
    y0 = std::min(y0, v);
    y1 = std::max(y1, v + tapsY_.count);
  }
  const int width = x1 - x0;
  buffer.resize(static_cast<std::size_t>(width) * (y1 - y0));
  // Bands of the copy's rows side by side (a copy, so any split is exact).
  const int rows = y1 - y0;
  base::runInParts(
      std::min(base::usefulParts(buffer.size() * sizeof(Sample)), rows), [&](int part, int count) {
        const int first = base::partStart(rows, part, count),
                  last = base::partStart(rows, part + 1, count);
        gatherRows(data + (y0 + first) * down + x0 * across, across, down, width, last - first,
                   buffer.data() + static_cast<std::size_t>(first) * width, width);
      });
  // Makes the starts relative to the copy: with x0 = 10, start 10 becomes 0.
  for (int& v : tapsX_.start) v -= x0;
  for (int& v : tapsY_.start) v -= y0;
  return {buffer.data(), width};
}

// Walks the canvas samples within the transformed picture's bounding box and maps each back to the
// stored picture, so that each output sample is computed once and no gaps appear. Samples that
// fall outside the picture stay unmasked and keep the canvas as it is.
void PicturePainter::drawGeneral(const SourcePicture& picture, const graphics::AffineTransform& t,
                                 const ColourConversion& colour, double opacity, Canvas& canvas) {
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
  const double det = t.a * t.d - t.b * t.c;
  // Dividing by det relies on draw having ruled out 0. For a scale of 2 with tx = 10, det is 4 and
  // the inverse has a = 0.5 and tx = -5, so canvas x 10 maps back to 0.
  const graphics::AffineTransform inverse{t.d / det,
                                          -t.b / det,
                                          -t.c / det,
                                          t.a / det,
                                          (t.c * t.ty - t.d * t.tx) / det,
                                          (t.b * t.tx - t.a * t.ty) / det};
  const Needs needs = needsOf(colour, toneMapping_ != nullptr);
  for (int grid = 0; grid < 2; ++grid) {
    const GridAxis gx = gridAxis(canvas, grid, true);
    const GridAxis gy = gridAxis(canvas, grid, false);
    Region region;
    samplesWithin(gx, std::max(std::floor(minX), 0.0),
                  std::min(std::ceil(maxX), 1.0 * canvas.width()), region.x0, region.x1);
    samplesWithin(gy, std::max(std::floor(minY), 0.0),
                  std::min(std::ceil(maxY), 1.0 * canvas.height()), region.y0, region.y1);
    if (region.empty()) continue;
    const std::size_t area = static_cast<std::size_t>(region.width()) * region.height();
    // The mask must be zeroed, not just resized, because only samples inside the picture are set
    // below and marks of an earlier draw would otherwise show through.
    mask_[grid].assign(area, 0);
    for (int plane = 0; plane < 3; ++plane) {
      if (needs.plane[grid][plane]) values_[grid][plane].assign(area, 0.0f);
    }
    for (int y = region.y0; y < region.y1; ++y) {
      for (int x = region.x0; x < region.x1; ++x) {
        // Grid samples are first placed in luma pixels: with spacing 2 and origin 0.5, chroma
        // sample 3 lies at 6.5.
        const auto s = graphics::apply(
            inverse, graphics::Point{gx.spacing * x + gx.origin, gy.spacing * y + gy.origin});
        if (s.x < 0 || s.y < 0 || s.x >= picture.width || s.y >= picture.height) continue;
        const std::size_t at =
            static_cast<std::size_t>(y - region.y0) * region.width() + (x - region.x0);
        mask_[grid][at] = 1;
        for (int plane = 0; plane < 3; ++plane) {
          if (!needs.plane[grid][plane]) continue;
          const PlaneAxis ax = axisOf(picture, plane, true);
          const PlaneAxis ay = axisOf(picture, plane, false);
          // From stored picture coordinates to the plane's own sample indices: with origin 0.5 and
          // factor 2, position 100.5 is sample 50.
          const double px = (s.x - ax.origin) / ax.factor;
          const double py = (s.y - ay.origin) / ay.factor;
          const std::ptrdiff_t line = planeLine(picture, plane);
          values_[grid][plane][at] =
              picture.wide
                  ? sampleCubic(reinterpret_cast<const std::uint16_t*>(picture.data[plane]), line,
                                ax.length, ay.length, px, py)
                  : sampleCubic(picture.data[plane], line, ax.length, ay.length, px, py);
        }
      }
    }
    blend(grid, region, colour, opacity, true, canvas, 0, region.height());
  }
}

// Finds the table for this signal or builds it once and keeps it. Tables are held by pointer, so
// the reference returned stays valid when the list grows.
const ToneMapTable& PicturePainter::toneMappingFor(const HdrSignal& signal) {
  for (const auto& known : toneMappings_) {
    if (known->signal() == signal) return *known;
  }
  const auto rows = bt709RgbToYuvRows();
  // The table yields limited-range Y', Cb and Cr in that order, which is why luma reads channel 0
  // and chroma channels 1 and 2.
  const ToneMapTable::Output yuv{{rows[0], rows[1], rows[2]}, {16, 128, 128}};
  toneMappings_.push_back(std::make_unique<ToneMapTable>(signal, yuv));
  return *toneMappings_.back();
}

namespace {

// One row of tone-mapped samples: the source's values (three planes on
// this grid) to the canvas's K planes (the table's channels from `first`
// on), mixed in at `opacity` where `mask` (if any) allows.
template <int K>
void toneMapRow(int first, const ToneMapTable& table, const ColourConversion& c, const float* v0,
                const float* v1, const float* v2, int width, const std::uint8_t* mask,
                float opacity, std::uint8_t* const* out) {
  const float m00 = c.m[0][0], m01 = c.m[0][1], m02 = c.m[0][2], o0 = c.offset[0];
  const float m10 = c.m[1][0], m11 = c.m[1][1], m12 = c.m[1][2], o1 = c.offset[1];
  const float m20 = c.m[2][0], m21 = c.m[2][1], m22 = c.m[2][2], o2 = c.offset[2];
  const bool opaque = opacity >= 1;
  for (int x = 0; x < width; ++x) {
    if (mask != nullptr && !mask[x]) continue;
    const float r = m00 * v0[x] + m01 * v1[x] + m02 * v2[x] + o0;
    const float g = m10 * v0[x] + m11 * v1[x] + m12 * v2[x] + o1;
    const float b = m20 * v0[x] + m21 * v1[x] + m22 * v2[x] + o2;
    float all[3];
    table.lookup<3>(r, g, b, all);
    // The lookup gives all three channels; a luma row uses only the first, a chroma row the other
    // two.
    const float* mapped = all + first;
    for (int p = 0; p < K; ++p) {
      if (opaque) {
        out[p][x] = toByte(mapped[p]);
      } else {
        const float below = out[p][x];
        // The new value is clamped before mixing so that overshoot gains no extra weight: 300 over
        // 100 at opacity 0.5 mixes as 255 and gives 178, not 200.
        out[p][x] = toByte(below + (std::clamp(mapped[p], 0.0f, 255.0f) - below) * opacity);
      }
    }
  }
}

}  // namespace

// Needs all three source planes in values_ at this grid's resolution, which needsOf asks for when
// tone mapping is on.
void PicturePainter::blendToneMapped(int grid, const Region& region, double opacity, bool masked,
                                     Canvas& canvas) {
  std::vector<float>* in = values_[grid];
  for (int y = 0; y < region.height(); ++y) {
    const std::size_t base = static_cast<std::size_t>(y) * region.width();
    const std::uint8_t* mask = masked ? mask_[grid].data() + base : nullptr;
    // A luma row has one output, so the second pointer is null and toneMapRow<1> doesn't touch it.
    std::uint8_t* out[2] = {canvas.row(grid == 0 ? 0 : 1, y + region.y0) + region.x0,
                            grid == 0 ? nullptr : canvas.row(2, y + region.y0) + region.x0};
    const float* v[3] = {in[0].data() + base, in[1].data() + base, in[2].data() + base};
    if (grid == 0) {
      toneMapRow<1>(0, *toneMapping_, toRgb_, v[0], v[1], v[2], region.width(), mask,
                    static_cast<float>(opacity), out);
    } else {
      toneMapRow<2>(1, *toneMapping_, toRgb_, v[0], v[1], v[2], region.width(), mask,
                    static_cast<float>(opacity), out);
    }
  }
}

void PicturePainter::blend(int grid, const Region& region, const ColourConversion& c,
                           double opacity, bool masked, Canvas& canvas, int rowBegin, int rowEnd) {
  // The tone-mapped path covers the whole region and ignores rowBegin and rowEnd, so it must be
  // called once per grid, not once per band. drawGeneral does so, and drawSeparable returns before
  // blending when a table is set.
  if (toneMapping_ != nullptr) {
    blendToneMapped(grid, region, opacity, masked, canvas);
    return;
  }
  const float o = static_cast<float>(opacity);
  const bool opaque = opacity >= 1;
  const int first = grid == 0 ? 0 : 1;
  const int last = grid == 0 ? 0 : 2;
  std::vector<float>* in = values_[grid];
  for (int plane = first; plane <= last; ++plane) {
    for (int y = rowBegin; y < rowEnd; ++y) {
      std::uint8_t* out = canvas.row(plane, y + region.y0) + region.x0;
      const std::size_t base = static_cast<std::size_t>(y) * region.width();
      const std::uint8_t* mask = masked ? mask_[grid].data() + base : nullptr;
      const float* own = in[plane].data() + base;
      // With nothing to convert and no mask, the row needs no test per sample.
      if (c.identity && !masked) {
        if (opaque) {
          for (int x = 0; x < region.width(); ++x) out[x] = toByte(own[x]);
        } else {
          for (int x = 0; x < region.width(); ++x) {
            const float below = out[x];
            out[x] = toByte(below + (std::clamp(own[x], 0.0f, 255.0f) - below) * o);
          }
        }
        continue;
      }
      // The other source planes this row of the conversion reads, if any.
      const float* m = c.m[plane].data();
      const float* other[3] = {};
      for (int p = 0; p < 3; ++p) {
        // A plane with weight 0 stays null, since it may not have been resampled for this grid and
        // its buffer may be of another size.
        if (p != plane && !c.identity && m[p] != 0) other[p] = in[p].data() + base;
      }
      for (int x = 0; x < region.width(); ++x) {
        if (mask != nullptr && !mask[x]) continue;
        float v = own[x];
        if (!c.identity) {
          // The offset is added once, with the plane's own term; the other planes then add only
          // their products. A masked identity picture skips this and keeps its sampled value.
          v = m[plane] * v + c.offset[plane];
          for (int p = 0; p < 3; ++p) {
            if (other[p] != nullptr) v += m[p] * other[p][x];
          }
        }
        if (opaque) {
          out[x] = toByte(v);
        } else {
          const float below = out[x];
          out[x] = toByte(below + (std::clamp(v, 0.0f, 255.0f) - below) * o);
        }
      }
    }
  }
}

}  // namespace corvana::media::engine
