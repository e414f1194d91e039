#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/render_engine/paint/resampling_taps.h"

namespace corvana::media::engine {

// One stored plane of a source picture: 8- or 16-bit samples, `length` in
// each row, `line` from one row to the next.
struct PlaneView {
  const std::uint8_t* data = nullptr;
  std::ptrdiff_t line = 0;
  int length = 0;
  bool wide = false;
};

// Taps laid out for the resampler: each output's weights padded with zeros
// to `stride`, a multiple of 8, so that wide registers take them whole.
struct FilterTaps {
  int count = 0;
  int stride = 0;
  std::vector<int> start;
  std::vector<float> weight;

  void assign(const ResamplingTaps& taps);
  int outputs() const { return static_cast<int>(start.size()); }
};

// Resamples a source plane onto a band of rows of a canvas region by
// separable taps (tx along canvas x, ty along canvas y). Stored rows are
// filtered along canvas x once each, into a ring of a few rows that the
// output rows walk through. A picture turned a quarter (canvas x down the
// stored columns) is filtered along its stored rows first and comes out
// column after column: nothing is turned in memory, which is read in order
// either way. Each band has a resampler of its own, so that bands can run
// side by side.
class BandResampler {
 public:
  // Output rows [rowBegin, rowEnd) of the region (row indices into ty),
  // tx.outputs() samples each, into `out` row after row; for a turned
  // picture column after column (sample (x, y) at x * rows + y).
  void resample(const PlaneView& plane, bool turned, const FilterTaps& tx, const FilterTaps& ty,
                int rowBegin, int rowEnd, float* out);

 private:
  template <class Sample>
  void resampleRows(const Sample* data, std::ptrdiff_t line, int length, const FilterTaps& tx,
                    const FilterTaps& ty, int rowBegin, int rowEnd, float* out);
  template <class Sample>
  void resampleTurned(const Sample* data, std::ptrdiff_t line, int length, const FilterTaps& tx,
                      const FilterTaps& ty, int rowBegin, int rowEnd, float* out);

  // Empties the ring for `count` sources: count + 1 slots of `size` samples.
  void startRing(int count, std::size_t size);
  // Points sources_ at the `count` stored rows from `first` on, each filtered
  // by filter(stored row, into) into its slot of the ring, unless the ring
  // still holds it.
  template <class Filter>
  void gatherSources(int first, int count, std::size_t size, const Filter& filter);
  // out = the sum of the sources' `n` samples, each source by its weight.
  void mixSources(const float* weight, int count, int n, float* out) const;

  std::vector<float> block_;  // the ring of filtered rows
  std::vector<const float*> sources_;
  std::vector<int> held_;  // the stored row in each slot of the ring, or -1
};

}  // namespace corvana::media::engine
