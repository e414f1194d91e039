#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "platform/media/colour/hdr_tone_map.h"
#include "platform/media/colour/packed_tone_map.h"
#include "platform/render_engine/decode/colour_conversion.h"
#include "platform/render_engine/decode/source_picture.h"
#include "platform/render_engine/paint/band_resampler.h"
#include "platform/render_engine/paint/canvas.h"

namespace corvana::media::engine {

// Where a picture lands when its transform is made of quarter turns,
// mirroring, scaling and translation: its edges on whole canvas pixels.
struct SeparablePlacement {
  int loX = 0, hiX = 0, loY = 0, hiY = 0;
  // Source lengths shown along canvas x and y.
  double lengthX = 0, lengthY = 0;
  bool mirroredX = false, mirroredY = false;
  // Canvas x follows stored y (the picture is turned a quarter).
  bool turned = false;
};

// Draws HDR pictures placed separably. The three source planes are
// resampled onto the canvas's luma grid only, each pixel's colour goes
// through the source's table once (to BT.709 Y'CbCr), and the canvas's
// chroma is the 4:2:0 reduction of the mapped colours, as an encoder
// reduces RGB pictures. The rows are shared out among the cores in bands.
class ToneMappedPainter {
 public:
  // `toRgb` takes the source's samples to its R'G'B' (0..1); `table` has
  // three channels: BT.709 limited-range Y', Cb, Cr.
  void draw(const SourcePicture& picture, const SeparablePlacement& placement,
            const ToneMapTable& table, const ColourConversion& toRgb, double opacity,
            Canvas& canvas);

 private:
  // The scratch of one band.
  struct Band {
    BandResampler resampler;
    std::vector<float> planes[3];
  };
  struct Job;
  void drawBand(const Job& job, int lumaBegin, int lumaEnd, int chromaBegin, int chromaEnd,
                Band& band);
  // The band's mapped planes onto the canvas: Y' as it is, Cb and Cr
  // reduced to 4:2:0. The planes hold sample (x, y) at y * width + x, or
  // for a turned picture at x * rows + y.
  void writeRows(const Job& job, int lumaBegin, int lumaEnd, int chromaBegin, int chromaEnd,
                 Band& band);
  void writeColumns(const Job& job, int lumaBegin, int lumaEnd, int chromaBegin, int chromaEnd,
                    Band& band);

  std::vector<Band> bands_;
  // Each source's table packed for the look-ups, once: a dissolve between
  // two HDR clips draws both in every frame. The tables outlive this painter
  // (the picture painter that owns both keeps them).
  std::map<const ToneMapTable*, PackedToneMap> packedTables_;
  const PackedToneMap* packed_ = nullptr;  // the picture being drawn's
  ResamplingTaps taps_;
  FilterTaps tapsX_[3], tapsY_[3];
};

}  // namespace corvana::media::engine
