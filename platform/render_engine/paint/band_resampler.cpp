/*
 * Resamples a band of output rows from a stored plane in two passes: stored rows are filtered
 * along themselves, then whole filtered rows are mixed with the other axis's weights. Filtered
 * rows wait in a ring shared by the methods, so neighbouring outputs reuse them. startRing() must
 * run before gatherSources(), and that before mixSources(). A turned plane swaps the roles of the
 * two filters.
 */
#include "platform/render_engine/paint/band_resampler.h"

#include <algorithm>

#include "platform/render_engine/paint/avx2_filter.h"
#include "platform/render_engine/paint/filter_dot.h"

namespace corvana::media::engine {
namespace {

// out[i - begin] = sum over k of weight(i, k) * row[start[i] + k], for
// outputs [begin, end) of a stored row of `length` samples. Both forms add
// in the same order (filter_dot.h) and give the same floats.
template <class Sample>
void filterAlong(const Sample* row, [[maybe_unused]] int length, const FilterTaps& t, int begin,
                 int end, float* out) {
  // Both forms below start at output `begin`, so the weights are moved there first.
  const float* weight = t.weight.data() + static_cast<std::size_t>(begin) * t.stride;
#if CORVANA_X86_KERNELS
  if (hasAvx2()) {
    filterAlongAvx2(row, length, t.start.data() + begin, weight, t.stride, end - begin, out);
    return;
  }
#endif
  for (int i = begin; i < end; ++i, weight += t.stride) {
    *out++ = filterDot(row + t.start[i], weight, t.stride, t.count);
  }
}

}  // namespace

// Spreads tightly packed weights to a stride that is a multiple of 8, with zeros in the gaps. With
// 6 taps the stride is 8: output 2's weights move from 12..17 to 16..21, and 22 and 23 stay 0.
void FilterTaps::assign(const ResamplingTaps& taps) {
  count = taps.count;
  stride = (count + 7) / 8 * 8;
  start = taps.start;
  const std::size_t outputs = start.size();
  weight.assign(outputs * stride, 0.0f);
  for (std::size_t i = 0; i < outputs; ++i) {
    std::copy_n(taps.weight.begin() + static_cast<std::ptrdiff_t>(i * count), count,
                weight.begin() + static_cast<std::ptrdiff_t>(i * stride));
  }
}

void BandResampler::resample(const PlaneView& plane, bool turned, const FilterTaps& tx,
                             const FilterTaps& ty, int rowBegin, int rowEnd, float* out) {
  if (rowEnd <= rowBegin || tx.start.empty()) return;
  // The row step is applied to a pointer of the sample type, so it counts samples, not bytes, for
  // wide planes too.
  if (plane.wide) {
    const auto* data = reinterpret_cast<const std::uint16_t*>(plane.data);
    if (turned)
      return resampleTurned(data, plane.line, plane.length, tx, ty, rowBegin, rowEnd, out);
    return resampleRows(data, plane.line, plane.length, tx, ty, rowBegin, rowEnd, out);
  }
  if (turned)
    return resampleTurned(plane.data, plane.line, plane.length, tx, ty, rowBegin, rowEnd, out);
  resampleRows(plane.data, plane.line, plane.length, tx, ty, rowBegin, rowEnd, out);
}

// Marks all slots as empty with -1, since rows held from an earlier call may belong to another
// plane or band.
void BandResampler::startRing(int count, std::size_t size) {
  const auto slots = static_cast<std::size_t>(count + 1);
  block_.resize(slots * size);
  held_.assign(slots, -1);
  sources_.resize(static_cast<std::size_t>(count));
}

// Points sources_ at `count` consecutive filtered rows, filtering only those not held. One slot
// more than `count` gives these rows distinct slots. With 4 taps and 5 slots, rows 3..6 sit in
// slots 3, 4, 0, 1; moving on to rows 4..7 filters only row 7, into slot 2. `first` must not be
// negative.
template <class Filter>
void BandResampler::gatherSources(int first, int count, std::size_t size, const Filter& filter) {
  const int slots = count + 1;
  for (int k = 0; k < count; ++k) {
    const int stored = first + k;
    const int slot = stored % slots;
    float* filtered = block_.data() + static_cast<std::size_t>(slot) * size;
    if (held_[slot] != stored) {
      filter(stored, filtered);
      held_[slot] = stored;
    }
    sources_[k] = filtered;
  }
}

// The first source overwrites `out`, so it needs no clearing; this takes at least one tap.
void BandResampler::mixSources(const float* weight, int count, int n, float* out) const {
  const float w0 = weight[0];
  const float* s0 = sources_[0];
  for (int i = 0; i < n; ++i) out[i] = w0 * s0[i];
  for (int k = 1; k < count; ++k) {
    const float w = weight[k];
    const float* s = sources_[k];
    for (int i = 0; i < n; ++i) out[i] += w * s[i];
  }
}

template <class Sample>
void BandResampler::resampleRows(const Sample* data, std::ptrdiff_t line, int length,
                                 const FilterTaps& tx, const FilterTaps& ty, int rowBegin,
                                 int rowEnd, float* out) {
  const int width = tx.outputs();
  startRing(ty.count, static_cast<std::size_t>(width));
  // y indexes the whole output's taps, while `out` starts at the band's first row.
  for (int y = rowBegin; y < rowEnd; ++y, out += width) {
    gatherSources(ty.start[y], ty.count, static_cast<std::size_t>(width),
                  [&](int stored, float* into) {
                    filterAlong(data + stored * line, length, tx, 0, width, into);
                  });
    mixSources(ty.weight.data() + static_cast<std::size_t>(y) * ty.stride, ty.count, width, out);
  }
}

template <class Sample>
void BandResampler::resampleTurned(const Sample* data, std::ptrdiff_t line, int length,
                                   const FilterTaps& tx, const FilterTaps& ty, int rowBegin,
                                   int rowEnd, float* out) {
  // Canvas x runs down the stored columns and canvas y along the stored
  // rows. Each stored row that canvas x reads is filtered along itself
  // (canvas y, the band's rows) once, into a ring of a few; an output
  // column mixes whole filtered rows.
  const int width = tx.outputs();
  const int rows = rowEnd - rowBegin;
  startRing(tx.count, static_cast<std::size_t>(rows));
  for (int x = 0; x < width; ++x) {
    gatherSources(tx.start[x], tx.count, static_cast<std::size_t>(rows),
                  [&](int stored, float* into) {
                    filterAlong(data + stored * line, length, ty, rowBegin, rowEnd, into);
                  });
    // The band comes out column by column: output (x, y) lands at x * rows + (y - rowBegin),
    // unlike the row order of resampleRows().
    mixSources(tx.weight.data() + static_cast<std::size_t>(x) * tx.stride, tx.count, rows,
               out + static_cast<std::size_t>(x) * rows);
  }
}

}  // namespace corvana::media::engine
