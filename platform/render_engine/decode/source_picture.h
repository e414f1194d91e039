#pragma once

#include <cstdint>

#include "platform/base/result.h"
#include "platform/render_engine/av_handles.h"
#include "platform/render_engine/decode/colour_conversion.h"

namespace corvana::media::engine {

// A decoded picture as the painter reads it: three planes of Y', Cb and Cr,
// 8 or 16 bits per sample, chroma possibly subsampled.
struct SourcePicture {
  const std::uint8_t* data[3] = {};
  int linesize[3] = {};
  int width = 0;  // stored luma samples
  int height = 0;
  int log2ChromaWidth = 0;
  int log2ChromaHeight = 0;
  bool wide = false;  // 16-bit samples (native endian)
  // Centre of chroma sample 0 in luma sample units, per axis.
  double chromaOriginX = 0.5;
  double chromaOriginY = 0.5;
  SourceColour colour;
};

// Gives any decoded frame the planar shape above; formats that are not
// planar Y'CbCr already (RGB, palettes, packed or semi-planar layouts) are
// repacked once by libswscale, keeping their meaning.
class PictureReader {
 public:
  // The frame's planes, or why its format cannot be read. The picture
  // stays valid until the next call or until the frame changes.
  Result<SourcePicture> read(const AVFrame& frame);

 private:
  ff::ScaleContext scaler_;
  ff::Frame converted_;
};

}  // namespace corvana::media::engine
