#pragma once

#include <vector>

#include "platform/render_engine/paint/canvas.h"
#include "platform/render_engine/decode/source_picture.h"

namespace corvana::media::engine {

// The filter of one output axis: output sample i reads `count` source
// samples from start[i] on, with weights weight[i * count ...]. `unit` when
// every output sample is one source sample.
struct ResamplingTaps {
  int count = 0;
  bool unit = false;
  std::vector<int> start;
  std::vector<float> weight;
};

// One axis of a source plane as the filter sees it: `length` samples,
// sample i centred at luma coordinate factor * i + origin.
struct PlaneAxis {
  int length;
  int factor;
  double origin;
};

PlaneAxis axisOf(const SourcePicture& p, int plane, bool horizontal);

// One axis of a canvas grid (0 luma, 1 chroma): sample i centred at
// spacing * i + origin.
struct GridAxis {
  int spacing;
  double origin;
  int length;
};

GridAxis gridAxis(const Canvas& canvas, int grid, bool horizontal);

// The grid samples whose centres lie in [lo, hi) (canvas pixels).
void samplesWithin(const GridAxis& g, double lo, double hi, int& first, int& last);

// Keys' cubic convolution kernel (a = -0.5, Catmull-Rom).
double cubic(double x);

// Taps for grid samples [first, last) of an axis whose picture edges lie at
// canvas coordinates lo and hi, showing source coordinates 0..length
// (reversed when `mirrored`): Keys' cubic, widened when shrinking. Each
// window lies inside the source; weights that would read past an edge go to
// the edge sample.
void makeTaps(ResamplingTaps& taps, int first, int last, const GridAxis& grid, int lo, int hi,
              double length, bool mirrored, const PlaneAxis& axis);

}  // namespace corvana::media::engine
