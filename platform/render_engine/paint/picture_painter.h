#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "platform/graphics/geometry.h"
#include "platform/render_engine/paint/canvas.h"
#include "platform/render_engine/decode/colour_conversion.h"
#include "platform/render_engine/paint/resampling_taps.h"
#include "platform/render_engine/decode/source_picture.h"
#include "platform/render_engine/paint/tone_mapped_painter.h"

namespace corvana::media::engine {

// Draws source pictures onto the canvas. A picture is placed by an affine
// transform from its natural size (stored samples widened by the sample
// aspect ratio) into canvas pixels. Each canvas plane is computed on its own
// grid straight from the source planes it needs, so 4:2:0 chroma is never
// widened to full size and reduced again. Transforms made of quarter turns,
// mirroring, scaling and translation (every clip's case) are drawn by a
// separable bicubic filter, widened when shrinking, that reads only the part
// of the picture that ends up visible; the picture's edges land on whole
// pixels, and a plane that lands sample for sample on the canvas is copied.
// Any other transform is drawn by direct bicubic sampling. Large pictures
// are resampled and converted in bands of rows on every core; HDR pictures
// placed separably are drawn by the ToneMappedPainter.
class PicturePainter {
 public:
  void draw(const SourcePicture& picture, graphics::Size naturalSize,
            const graphics::AffineTransform& toCanvas, double opacity, Canvas& canvas);

  using Taps = ResamplingTaps;

 private:
  // The samples of one canvas grid that the picture covers.
  struct Region {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int width() const { return x1 - x0; }
    int height() const { return y1 - y0; }
    bool empty() const { return x1 <= x0 || y1 <= y0; }
  };
  void drawSeparable(const SourcePicture& picture, const graphics::AffineTransform& t, bool swapped,
                     const ColourConversion& colour, double opacity, Canvas& canvas);
  void drawGeneral(const SourcePicture& picture, const graphics::AffineTransform& t,
                   const ColourConversion& colour, double opacity, Canvas& canvas);
  // Converts rows [rowBegin, rowEnd) of the resampled planes of grid `grid`
  // to the canvas format and mixes them in at `opacity`, where the mask (if
  // used) allows.
  void blend(int grid, const Region& region, const ColourConversion& colour, double opacity,
             bool masked, Canvas& canvas, int rowBegin, int rowEnd);

  // The part of a plane that the current taps read, turned a quarter into
  // `buffer` (rows along canvas x); returns it and its row length.
  template <class Sample>
  std::pair<const Sample*, std::ptrdiff_t> turnedSource(const Sample* data, std::ptrdiff_t across,
                                                        std::ptrdiff_t down,
                                                        std::vector<Sample>& buffer);

  // An HDR source's table: its samples' R'G'B' looked up into the
  // canvas's Y', Cb and Cr. Built once per source signal and kept for the
  // render.
  const ToneMapTable& toneMappingFor(const HdrSignal& signal);
  void blendToneMapped(int grid, const Region& region, double opacity, bool masked, Canvas& canvas);

  std::vector<std::unique_ptr<ToneMapTable>> toneMappings_;
  // For the picture being drawn: its table, or none for SDR, and the map
  // from its samples to its R'G'B'.
  const ToneMapTable* toneMapping_ = nullptr;
  ColourConversion toRgb_;
  ToneMappedPainter toneMappedPainter_;

  std::vector<std::uint8_t> turned_;
  std::vector<std::uint16_t> wideTurned_;
  std::vector<float> values_[2][3];
  std::vector<std::uint8_t> mask_[2];
  std::vector<std::vector<float>> intermediates_;  // one per band of rows
  Taps tapsX_, tapsY_;
};

}  // namespace corvana::media::engine
