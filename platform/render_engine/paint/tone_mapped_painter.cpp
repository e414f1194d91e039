/*
 * Resamples the three source planes onto the canvas's luma grid, maps each pixel through a packed
 * tone table and writes the result as 4:2:0 bytes. draw prepares the covered regions, the taps and
 * the packed table, then splits the rows into bands; drawBand resamples and maps one band in place
 * and hands it to writeRows or writeColumns. The bands share the job, taps and table, which are
 * set before they start, while each has its own scratch and canvas rows. Luma has to be written
 * before chroma, whose sums overwrite the luma scratch.
 */
#include "platform/render_engine/paint/tone_mapped_painter.h"

#include <algorithm>
#include <cstdint>

#include "platform/base/parallel_parts.h"
#include "platform/media/colour/avx2_kernels.h"

namespace corvana::media::engine {
namespace {

// The samples of one canvas grid that the picture covers.
struct Region {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  int width() const { return x1 - x0; }
  int height() const { return y1 - y0; }
  bool empty() const { return x1 <= x0 || y1 <= y0; }
};

std::uint8_t toByte(float v) {
  // Adding a half before the cast truncates rounds to nearest: 16.5 becomes 17. The clamp comes
  // first because casting an out-of-range float is undefined.
  return static_cast<std::uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f));
}

// A canvas sample with `v` laid over it at `opacity` (below 1).
std::uint8_t mixed(std::uint8_t below, float v, float opacity) {
  // v is limited before the mix, so values beyond the byte range cannot pull harder than black or
  // white: 300 over 55 at opacity 0.5 gives 155, not 178.
  const float b = below;
  return toByte(b + (std::clamp(v, 0.0f, 255.0f) - b) * opacity);
}

}  // namespace

// What the bands of one draw have in common. It refers to draw's arguments, so it must not outlive
// that call.
struct ToneMappedPainter::Job {
  PlaneView planes[3];
  bool turned;
  const ToneMapTable& table;
  const ColourConversion& toRgb;
  float opacity;
  Canvas& canvas;
  Region luma;
  Region chroma;
};

void ToneMappedPainter::draw(const SourcePicture& picture, const SeparablePlacement& p,
                             const ToneMapTable& table, const ColourConversion& toRgb,
                             double opacity, Canvas& canvas) {
  Region luma, chroma;
  const GridAxis lx = gridAxis(canvas, 0, true), ly = gridAxis(canvas, 0, false);
  const GridAxis cx = gridAxis(canvas, 1, true), cy = gridAxis(canvas, 1, false);
  // Only the sample ranges are clipped to the canvas. makeTaps below still gets the unclipped
  // edges, so a picture that hangs over the border keeps its scale and position.
  const int left = std::max(p.loX, 0), right = std::min(p.hiX, canvas.width());
  const int top = std::max(p.loY, 0), bottom = std::min(p.hiY, canvas.height());
  samplesWithin(lx, left, right, luma.x0, luma.x1);
  samplesWithin(ly, top, bottom, luma.y0, luma.y1);
  samplesWithin(cx, left, right, chroma.x0, chroma.x1);
  samplesWithin(cy, top, bottom, chroma.y0, chroma.y1);
  // An empty chroma region does not end the draw: a picture covering only canvas column 1 has luma
  // samples but no chroma centre, as those sit on even columns.
  if (luma.empty()) return;

  Job job{{}, p.turned, table, toRgb, static_cast<float>(opacity), canvas, luma, chroma};
  for (int plane = 0; plane < 3; ++plane) {
    const int bytes = picture.wide ? 2 : 1;
    job.planes[plane] = {picture.data[plane], picture.linesize[plane] / bytes,
                         axisOf(picture, plane, true).length, picture.wide};
    // Chroma planes get taps for the luma grid as well, so that all three values of a pixel are at
    // hand for one table look-up.
    makeTaps(taps_, luma.x0, luma.x1, lx, p.loX, p.hiX, p.lengthX, p.mirroredX,
             axisOf(picture, plane, !p.turned));
    // taps_ is a single scratch table refilled for each axis and plane, so it has to be handed
    // over before the next makeTaps.
    tapsX_[plane].assign(taps_);
    makeTaps(taps_, luma.y0, luma.y1, ly, p.loY, p.hiY, p.lengthY, p.mirroredY,
             axisOf(picture, plane, p.turned));
    tapsY_[plane].assign(taps_);
  }

  // The table packed one word per node, made once per table: the AVX2
  // kernel and the plain loop read the same words and give the same values.
  const auto [entry, made] = packedTables_.try_emplace(&table);
  if (made) packToneMapTable(table, entry->second);
  // Entries are found by the table's address, so a table must neither change nor be replaced at
  // the same address. Map nodes stay put, which keeps this pointer good when other tables are
  // added.
  packed_ = &entry->second;

  // Bands of whole chroma rows: chroma row j is reduced from luma rows 2j
  // and 2j + 1, which then belong to the same band.
  const std::size_t bytes = static_cast<std::size_t>(luma.width()) * luma.height() * 12;
  // There are never more bands than chroma rows, so each band gets at least one; without chroma a
  // single band takes all the luma rows.
  const int parts = chroma.empty() ? 1 : std::min(base::usefulParts(bytes), chroma.height());
  if (bands_.size() < static_cast<std::size_t>(parts)) bands_.resize(parts);
  const auto chromaStart = [&](int part) {
    return chroma.empty() ? 0 : chroma.y0 + base::partStart(chroma.height(), part, parts);
  };
  const auto lumaStart = [&](int part) {
    if (part == 0) return luma.y0;
    // The last band runs to the region's end rather than to twice its chroma end: luma rows 0 to 6
    // hold chroma rows 0 to 2, and stopping at 2 * 3 would lose row 6.
    if (part == parts) return luma.y1;
    return std::clamp(2 * chromaStart(part), luma.y0, luma.y1);
  };
  base::runInParts(parts, [&](int part, int) {
    drawBand(job, lumaStart(part), lumaStart(part + 1), chromaStart(part), chromaStart(part + 1),
             bands_[part]);
  });
}

void ToneMappedPainter::drawBand(const Job& job, int lumaBegin, int lumaEnd, int chromaBegin,
                                 int chromaEnd, Band& band) {
  const int width = job.luma.width();
  const int rows = lumaEnd - lumaBegin;
  if (rows <= 0) return;
  const std::size_t area = static_cast<std::size_t>(width) * rows;
  for (int plane = 0; plane < 3; ++plane) {
    band.planes[plane].resize(area);
    // Tap entry 0 belongs to the region's first row, not the canvas's, hence the subtraction of
    // luma.y0.
    band.resampler.resample(job.planes[plane], job.turned, tapsX_[plane], tapsY_[plane],
                            lumaBegin - job.luma.y0, lumaEnd - job.luma.y0,
                            band.planes[plane].data());
  }

  // Each pixel through the table, in place: Y', Cb and Cr.
  const ColourConversion& c = job.toRgb;
  const float toRgb[12] = {c.m[0][0], c.m[0][1],   c.m[0][2], c.offset[0], c.m[1][0], c.m[1][1],
                           c.m[1][2], c.offset[1], c.m[2][0], c.m[2][1],   c.m[2][2], c.offset[2]};
  float* v0 = band.planes[0].data();
  float* v1 = band.planes[1].data();
  float* v2 = band.planes[2].data();
#if CORVANA_X86_KERNELS
  // The processor is asked at run time, since AVX2 instructions fault where they are not
  // supported. Without the kernels compiled in, the block after the #endif runs unconditionally.
  if (hasAvx2()) {
    toneMapRowAvx2(*packed_, toRgb, v0, v1, v2, static_cast<int>(area));
  } else
#endif
  {
    toneMapRowPacked(*packed_, toRgb, v0, v1, v2, static_cast<int>(area));
  }

  // The mapping handled pixels one by one in memory order, so the layout of a turned band matters
  // only from here on.
  if (job.turned) {
    writeColumns(job, lumaBegin, lumaEnd, chromaBegin, chromaEnd, band);
  } else {
    writeRows(job, lumaBegin, lumaEnd, chromaBegin, chromaEnd, band);
  }
}

// 4:2:0: chroma sample (i, j) sits on luma column 2i, between rows 2j and
// 2j + 1; it is the mean of those two rows, filtered 1-2-1 across.

void ToneMappedPainter::writeRows(const Job& job, int lumaBegin, int lumaEnd, int chromaBegin,
                                  int chromaEnd, Band& band) {
  const int width = job.luma.width();
  const bool opaque = job.opacity >= 1;
  for (int y = lumaBegin; y < lumaEnd; ++y) {
    const float* v = band.planes[0].data() + static_cast<std::size_t>(y - lumaBegin) * width;
    std::uint8_t* out = job.canvas.row(0, y) + job.luma.x0;
    if (opaque) {
      for (int x = 0; x < width; ++x) out[x] = toByte(v[x]);
    } else {
      for (int x = 0; x < width; ++x) out[x] = mixed(out[x], v[x], job.opacity);
    }
  }
  if (job.chroma.empty()) return;
  float* pair = band.planes[0].data();  // the luma values are written out
  for (int j = chromaBegin; j < chromaEnd; ++j) {
    // Rows outside the band fall back on its nearest row: if the region starts at luma row 1,
    // chroma row 0 wants rows 0 and 1 and reads row 1 twice.
    const int a = std::clamp(2 * j, lumaBegin, lumaEnd - 1) - lumaBegin;
    const int b = std::clamp(2 * j + 1, lumaBegin, lumaEnd - 1) - lumaBegin;
    for (int plane = 1; plane <= 2; ++plane) {
      const float* ra = band.planes[plane].data() + static_cast<std::size_t>(a) * width;
      const float* rb = band.planes[plane].data() + static_cast<std::size_t>(b) * width;
      for (int x = 0; x < width; ++x) pair[x] = ra[x] + rb[x];
      std::uint8_t* out = job.canvas.row(plane, j);
      for (int i = job.chroma.x0; i < job.chroma.x1; ++i) {
        const int x = std::clamp(2 * i - job.luma.x0, 0, width - 1);
        const int l = std::max(x - 1, 0), r = std::min(x + 1, width - 1);
        // The weights 1, 2, 1 over two summed rows add up to 8, hence 0.125: a flat 128 gives
        // pairs of 256, a sum of 1024 and 128 again.
        const float mean = (pair[l] + 2 * pair[x] + pair[r]) * 0.125f;
        out[i] = opaque ? toByte(mean) : mixed(out[i], mean, job.opacity);
      }
    }
  }
}

void ToneMappedPainter::writeColumns(const Job& job, int lumaBegin, int lumaEnd, int chromaBegin,
                                     int chromaEnd, Band& band) {
  const int width = job.luma.width();
  const int rows = lumaEnd - lumaBegin;
  const bool opaque = job.opacity >= 1;
  // Steps down the canvas use the plane width as the distance between rows, so canvas rows must
  // follow one another without padding.
  const std::ptrdiff_t lumaLine = job.canvas.planeWidth(0);
  std::uint8_t* lumaOut = job.canvas.row(0, lumaBegin) + job.luma.x0;
  for (int x = 0; x < width; ++x) {
    const float* v = band.planes[0].data() + static_cast<std::size_t>(x) * rows;
    std::uint8_t* out = lumaOut + x;
    for (int y = 0; y < rows; ++y) {
      std::uint8_t& sample = out[y * lumaLine];
      sample = opaque ? toByte(v[y]) : mixed(sample, v[y], job.opacity);
    }
  }
  if (job.chroma.empty()) return;
  float* across = band.planes[0].data();  // the luma values are written out
  const std::ptrdiff_t chromaLine = job.canvas.planeWidth(1);
  for (int plane = 1; plane <= 2; ++plane) {
    const float* v = band.planes[plane].data();
    std::uint8_t* chromaOut = job.canvas.row(plane, chromaBegin);
    for (int i = job.chroma.x0; i < job.chroma.x1; ++i) {
      const int x = std::clamp(2 * i - job.luma.x0, 0, width - 1);
      const float* l = v + static_cast<std::size_t>(std::max(x - 1, 0)) * rows;
      const float* c = v + static_cast<std::size_t>(x) * rows;
      const float* r = v + static_cast<std::size_t>(std::min(x + 1, width - 1)) * rows;
      // A turned band stores whole columns, so the 1-2-1 filter runs first, over three columns at
      // once, and the row pairs are added afterwards; the weights are those of writeRows.
      for (int y = 0; y < rows; ++y) across[y] = l[y] + 2 * c[y] + r[y];
      std::uint8_t* out = chromaOut + i;
      for (int j = chromaBegin; j < chromaEnd; ++j) {
        const int a = std::clamp(2 * j, lumaBegin, lumaEnd - 1) - lumaBegin;
        const int b = std::clamp(2 * j + 1, lumaBegin, lumaEnd - 1) - lumaBegin;
        const float mean = (across[a] + across[b]) * 0.125f;
        std::uint8_t& sample = out[(j - chromaBegin) * chromaLine];
        sample = opaque ? toByte(mean) : mixed(sample, mean, job.opacity);
      }
    }
  }
}

}  // namespace corvana::media::engine
