#pragma once

#include <array>

#include "platform/media/colour/hdr_tone_map.h"
#include "platform/media/colour/yuv_matrix.h"

namespace corvana::media::engine {

// What the numbers of a source picture mean.
struct SourceColour {
  YuvMatrix matrix = YuvMatrix::bt709;
  bool fullRange = false;
  int bitDepth = 8;
  // HLG and PQ sources are tone-mapped, wide-gamut SDR ones gamut-mapped,
  // not just converted.
  HdrSignal hdr{HdrTransfer::none, SourcePrimaries::bt709};
};

// An affine map from a source's sample values (Y, Cb, Cr as stored) to
// 8-bit BT.709 limited-range values, the render's working format: out = m *
// in + offset. It passes through the source's R'G'B', so mixing encoded
// values stays a mix of gamma-encoded colours.
struct ColourConversion {
  std::array<std::array<float, 3>, 3> m{};
  std::array<float, 3> offset{};
  // True when the source already is 8-bit BT.709 limited range.
  bool identity = false;
};

ColourConversion conversionToBt709(const SourceColour& source);

// An affine map from a source's sample values to its normalised R'G'B'
// (0..1 for colours inside its range): what a tone-mapping table reads.
ColourConversion conversionToRgb(const SourceColour& source);

// Normalised BT.709 R'G'B' to 8-bit limited-range Y', Cb, Cr without their
// offsets (16, 128, 128): the rows of that linear map.
std::array<std::array<double, 3>, 3> bt709RgbToYuvRows();

// Premultiplied R'G'B'A (0-255) to premultiplied BT.709 limited-range
// Y'CbCr: a fully transparent pixel gives zeros, an opaque one its colour.
std::array<float, 3> premultipliedRgbToBt709(float r, float g, float b, float a);

}  // namespace corvana::media::engine
