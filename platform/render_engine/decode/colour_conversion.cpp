/*
 * Works out the affine maps that take stored Y'CbCr samples to BT.709 limited range or to R'G'B',
 * and the opposite matrix for colours given as R'G'B'. Both source maps come from
 * affineFromStored, which folds three steps into one matrix and offset: stored values to
 * normalised Y'CbCr, a linear step, then scaling to the output's range. Nothing is kept between
 * calls.
 */
#include "platform/render_engine/decode/colour_conversion.h"

#include <cmath>

#include "platform/media/colour/matrix3.h"
#include "platform/render_engine/av_handles.h"

namespace corvana::media::engine {
namespace {

using Matrix = Matrix3;
using Vector = Vector3;

// Green's weight is what the other two leave of 1: for BT.709, 1 - 0.2126 - 0.0722 = 0.7152.
struct LumaWeights {
  double kr;
  double kb;
};

LumaWeights weightsOf(YuvMatrix matrix) {
  switch (matrix) {
    case YuvMatrix::bt601:
      return {0.299, 0.114};
    case YuvMatrix::bt2020:
      return {0.2627, 0.0593};
    case YuvMatrix::smpte240m:
      return {0.212, 0.087};
    case YuvMatrix::fcc:
      return {0.30, 0.11};
    case YuvMatrix::bt709:
    default:
      return {0.2126, 0.0722};
  }
}

// Normalised R'G'B' to normalised Y'CbCr (Y' in 0..1, Cb and Cr in -0.5..0.5).
Matrix rgbToYuv(LumaWeights w) {
  const double kg = 1 - w.kr - w.kb;
  const double cb = 2 * (1 - w.kb);
  const double cr = 2 * (1 - w.kr);
  return {{{w.kr, kg, w.kb},
           {-w.kr / cb, -kg / cb, (1 - w.kb) / cb},
           {(1 - w.kr) / cr, -kg / cr, -w.kb / cr}}};
}

// The inverse of rgbToYuv.
Matrix yuvToRgb(LumaWeights w) {
  const double kg = 1 - w.kr - w.kb;
  const double cr = 2 * (1 - w.kr);
  const double cb = 2 * (1 - w.kb);
  // The green row solves Y' = kr R' + kg G' + kb B' for G', hence the division by kg.
  return {{{1, 0, cr}, {1, -w.kb * cb / kg, -w.kr * cr / kg}, {1, cb, 0}}};
}

}  // namespace

namespace {

// out = outScale * linear * (scale * in + offset) + outOffset, with scale and
// offset taking the source's stored values to normalised Y'CbCr.
ColourConversion affineFromStored(const SourceColour& source, const Matrix& linear,
                                  const Vector& outScale, const Vector& outOffset) {
  const int depth = source.bitDepth < 8 || source.bitDepth > 16 ? 8 : source.bitDepth;
  const double unit = std::ldexp(1.0, depth - 8);
  const double maximum = std::ldexp(1.0, depth) - 1;
  Vector scale, offset;
  if (source.fullRange) {
    scale = {1 / maximum, 1 / maximum, 1 / maximum};
    offset = {0, -std::ldexp(1.0, depth - 1) / maximum, -std::ldexp(1.0, depth - 1) / maximum};
  } else {
    // At 10 bits `unit` is 4, so a stored luma of 940 gives 940 / 876 - 16 / 219 = 1. The offsets
    // need no `unit` because it cancels: 64 / 876 equals 16 / 219.
    scale = {1 / (219 * unit), 1 / (224 * unit), 1 / (224 * unit)};
    offset = {-16 / 219.0, -128 / 224.0, -128 / 224.0};
  }
  ColourConversion c;
  // The offset is added before the linear step, so it has to pass through that matrix too to
  // become the constant of the combined map.
  const Vector shifted = applyMatrix(linear, offset);
  bool identity = true;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      const double v = outScale[i] * linear[i][j] * scale[j];
      c.m[i][j] = static_cast<float>(v);
      if (std::abs(v - (i == j ? 1 : 0)) > 1e-6) identity = false;
    }
    const double o = outScale[i] * shifted[i] + outOffset[i];
    c.offset[i] = static_cast<float>(o);
    if (std::abs(o) > 1e-4) identity = false;
  }
  c.identity = identity;
  return c;
}

}  // namespace

ColourConversion conversionToBt709(const SourceColour& source) {
  const Matrix toRgb = yuvToRgb(weightsOf(source.matrix));
  const Matrix toOut = rgbToYuv(weightsOf(YuvMatrix::bt709));
  return affineFromStored(source, multiply(toOut, toRgb), {219, 224, 224}, {16, 128, 128});
}

ColourConversion conversionToRgb(const SourceColour& source) {
  ColourConversion c =
      affineFromStored(source, yuvToRgb(weightsOf(source.matrix)), {1, 1, 1}, {0, 0, 0});
  // The flag means samples are already in the working format, which R'G'B' output is not, whatever
  // the coefficients look like.
  c.identity = false;
  return c;
}

std::array<std::array<double, 3>, 3> bt709RgbToYuvRows() {
  const Matrix m = rgbToYuv(weightsOf(YuvMatrix::bt709));
  return {{{219 * m[0][0], 219 * m[0][1], 219 * m[0][2]},
           {224 * m[1][0], 224 * m[1][1], 224 * m[1][2]},
           {224 * m[2][0], 224 * m[2][1], 224 * m[2][2]}}};
}

// The offsets shrink with alpha as the colour does: white at one fifth coverage (51, 51, 51, 51)
// gives Y' = 3.2 + 43.8 = 47, a fifth of 235, and Cb = Cr = 25.6.
std::array<float, 3> premultipliedRgbToBt709(float r, float g, float b, float a) {
  const Matrix m = rgbToYuv(weightsOf(YuvMatrix::bt709));
  const Vector v = applyMatrix(m, {r / 255.0, g / 255.0, b / 255.0});
  const double alpha = a / 255.0;
  return {static_cast<float>(16 * alpha + 219 * v[0]), static_cast<float>(128 * alpha + 224 * v[1]),
          static_cast<float>(128 * alpha + 224 * v[2])};
}

}  // namespace corvana::media::engine
