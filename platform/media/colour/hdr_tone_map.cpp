#include "platform/media/colour/hdr_tone_map.h"

#include <cmath>
#include <thread>

#include "platform/base/parallel_parts.h"
#include "platform/media/colour/matrix3.h"

namespace corvana::media {
namespace {

using Vector = Vector3;
using Matrix = Matrix3;

Matrix inverse(const Matrix& m) {
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  Matrix r;
  r[0] = {(m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det,
          (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det,
          (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det};
  r[1] = {(m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det,
          (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det,
          (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det};
  r[2] = {(m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det,
          (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det,
          (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det};
  return r;
}

// Linear RGB to CIE XYZ for primaries with a D65 white, from their
// chromaticities.
Matrix toXyz(SourcePrimaries p) {
  double xy[3][2];
  switch (p) {
    case SourcePrimaries::bt709:
      xy[0][0] = 0.640, xy[0][1] = 0.330, xy[1][0] = 0.300, xy[1][1] = 0.600;
      xy[2][0] = 0.150, xy[2][1] = 0.060;
      break;
    case SourcePrimaries::p3:
      xy[0][0] = 0.680, xy[0][1] = 0.320, xy[1][0] = 0.265, xy[1][1] = 0.690;
      xy[2][0] = 0.150, xy[2][1] = 0.060;
      break;
    case SourcePrimaries::bt2020:
    default:
      xy[0][0] = 0.708, xy[0][1] = 0.292, xy[1][0] = 0.170, xy[1][1] = 0.797;
      xy[2][0] = 0.131, xy[2][1] = 0.046;
      break;
  }
  Matrix columns;
  for (int c = 0; c < 3; ++c) {
    columns[0][c] = xy[c][0] / xy[c][1];
    columns[1][c] = 1;
    columns[2][c] = (1 - xy[c][0] - xy[c][1]) / xy[c][1];
  }
  const Vector white{0.3127 / 0.3290, 1, (1 - 0.3127 - 0.3290) / 0.3290};
  const Vector s = applyMatrix(inverse(columns), white);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) columns[r][c] *= s[c];
  return columns;
}

// ITU-R BT.2100 HLG inverse OETF: signal to normalised scene light.
double hlgToScene(double e) {
  constexpr double a = 0.17883277, b = 0.28466892, c = 0.55991073;
  e = std::clamp(e, 0.0, 1.0);
  return e <= 0.5 ? e * e / 3 : (std::exp((e - c) / a) + b) / 12;
}

// SMPTE ST 2084 (PQ) EOTF: signal to cd/m^2.
double pqToNits(double e) {
  constexpr double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128;
  constexpr double c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32, c3 = 2392.0 / 4096 * 32;
  const double p = std::pow(std::clamp(e, 0.0, 1.0), 1 / m2);
  return 10000 * std::pow(std::max(p - c1, 0.0) / (c2 - c3 * p), 1 / m1);
}

// Display light (1 = SDR white) to the BT.709 signal by the inverse of
// BT.1886's EOTF (gamma 2.4, black at 0): the light an SDR display gives
// for the signal is the light the HDR display would have given, as a
// display-referred conversion wants.
double bt1886Inverse(double l) {
  return std::pow(std::clamp(l, 0.0, 1.0), 1 / 2.4);
}

// Luminance of light relative to reference white, rolled off above a knee
// so that `peak` (the source's brightest, same unit) lands on 1.
double rollOff(double y, double peak) {
  constexpr double knee = 0.8;
  if (peak <= 1.0 + 1e-6) return std::min(y, 1.0);
  if (y <= knee) return y;
  // Extended Reinhard on the part above the knee: slope 1 at the knee, 1
  // at the peak, and never above it.
  const double x = (y - knee) / (1 - knee);
  const double xp = (peak - knee) / (1 - knee);
  const double g = x * (1 + x / (xp * xp)) / (1 + x);
  return knee + (1 - knee) * std::min(g, 1.0);
}

// Oklab (Björn Ottosson, 2020), from and to linear BT.709 light: lightness
// and hue there follow what people see closely enough that moving along
// chroma keeps a colour's hue.
Vector toOklab(const Vector& rgb) {
  const double l = std::cbrt(0.4122214708 * rgb[0] + 0.5363325363 * rgb[1] + 0.0514459929 * rgb[2]);
  const double m = std::cbrt(0.2119034982 * rgb[0] + 0.6806995451 * rgb[1] + 0.1073969566 * rgb[2]);
  const double s = std::cbrt(0.0883024619 * rgb[0] + 0.2817188376 * rgb[1] + 0.6299787005 * rgb[2]);
  return {0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
          1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
          0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s};
}

Vector fromOklab(const Vector& lab) {
  const double l = lab[0] + 0.3963377774 * lab[1] + 0.2158037573 * lab[2];
  const double m = lab[0] - 0.1055613458 * lab[1] - 0.0638541728 * lab[2];
  const double s = lab[0] - 0.0894841775 * lab[1] - 1.2914855480 * lab[2];
  const double l3 = l * l * l, m3 = m * m * m, s3 = s * s * s;
  return {4.0767416621 * l3 - 3.3077115913 * m3 + 0.2309699292 * s3,
          -1.2684380046 * l3 + 2.6097574011 * m3 - 0.3413193965 * s3,
          -0.0041960863 * l3 - 0.7034186147 * m3 + 1.7076147010 * s3};
}

bool inUnitCube(const Vector& v) {
  constexpr double e = 1e-7;
  return v[0] >= -e && v[1] >= -e && v[2] >= -e && v[0] <= 1 + e && v[1] <= 1 + e && v[2] <= 1 + e;
}

// The largest chroma at lightness L along hue (da, db) whose colour,
// turned into some RGB by `toRgb`, lies in the unit cube; found by halving.
template <class ToRgb>
double largestChroma(double lightness, double da, double db, double limit, const ToRgb& toRgb) {
  double lo = 0, hi = limit;
  if (inUnitCube(toRgb(fromOklab({lightness, hi * da, hi * db})))) return hi;
  for (int i = 0; i < 40; ++i) {
    const double mid = (lo + hi) / 2;
    (inUnitCube(toRgb(fromOklab({lightness, mid * da, mid * db}))) ? lo : hi) = mid;
  }
  return lo;
}

// Brings linear BT.709 light into the BT.709 gamut at constant Oklab
// lightness and hue. Chroma up to 90 % of BT.709's boundary is kept; above,
// the stretch up to the source gamut's boundary is compressed smoothly
// into what is left.
Vector mapGamut(const Vector& rgb, const Matrix& bt709ToSource) {
  const Vector lab = toOklab(rgb);
  const double lightness = lab[0];
  const double chroma = std::hypot(lab[1], lab[2]);
  if (lightness <= 0) return {0, 0, 0};
  if (lightness >= 1) return {1, 1, 1};
  if (chroma < 1e-9) {
    return {std::clamp(rgb[0], 0.0, 1.0), std::clamp(rgb[1], 0.0, 1.0),
            std::clamp(rgb[2], 0.0, 1.0)};
  }
  const double da = lab[1] / chroma, db = lab[2] / chroma;
  const auto same = [](const Vector& v) { return v; };
  const double limit = std::max(chroma, 0.5);
  const double target = largestChroma(lightness, da, db, limit, same);
  const double knee = 0.9 * target;
  double mapped = chroma;
  if (chroma > knee) {
    const double source = std::max(
        chroma, largestChroma(lightness, da, db, limit,
                              [&](const Vector& v) { return applyMatrix(bt709ToSource, v); }));
    const double room = target - knee;
    if (source <= target + 1e-9 || room <= 0) {
      mapped = std::min(chroma, target);
    } else {
      const double u = (chroma - knee) / room;
      const double up = (source - knee) / room;
      mapped = knee + room * std::min(1.0, u * (1 + u / (up * up)) / (1 + u));
    }
  }
  const Vector out = fromOklab({lightness, mapped * da, mapped * db});
  return {std::clamp(out[0], 0.0, 1.0), std::clamp(out[1], 0.0, 1.0), std::clamp(out[2], 0.0, 1.0)};
}

}  // namespace

std::array<double, 3> toneMapToBt709(const HdrSignal& signal, const std::array<double, 3>& rgb) {
  const Matrix sourceToXyz = toXyz(signal.primaries);
  const Matrix sourceToBt709 = multiply(inverse(toXyz(SourcePrimaries::bt709)), sourceToXyz);
  const Vector weights = sourceToXyz[1];  // luminance of each source primary

  // Display light relative to reference white, in the source's primaries.
  Vector light;
  double peak;
  if (signal.transfer == HdrTransfer::hlg) {
    // BT.2100's OOTF for the nominal 1000 cd/m^2 display: system gamma 1.2.
    constexpr double displayPeak = 1000, gamma = 1.2;
    const Vector scene{hlgToScene(rgb[0]), hlgToScene(rgb[1]), hlgToScene(rgb[2])};
    const double ys = weights[0] * scene[0] + weights[1] * scene[1] + weights[2] * scene[2];
    const double gain = ys > 0 ? displayPeak * std::pow(ys, gamma - 1) : 0;
    for (int i = 0; i < 3; ++i) light[i] = gain * scene[i] / kReferenceWhiteNits;
    peak = displayPeak / kReferenceWhiteNits;
  } else if (signal.transfer == HdrTransfer::pq) {
    for (int i = 0; i < 3; ++i) light[i] = pqToNits(rgb[i]) / kReferenceWhiteNits;
    peak = signal.peakNits / kReferenceWhiteNits;
  } else {
    // Not HDR: SDR display light.
    for (int i = 0; i < 3; ++i) light[i] = std::pow(std::clamp(rgb[i], 0.0, 1.0), 2.4);
    peak = 1;
  }

  const double y = weights[0] * light[0] + weights[1] * light[1] + weights[2] * light[2];
  if (y > 0) {
    const double scale = rollOff(y, peak) / y;
    for (double& v : light) v *= scale;
  }
  const Vector mapped = mapGamut(applyMatrix(sourceToBt709, light), inverse(sourceToBt709));
  return {bt1886Inverse(mapped[0]), bt1886Inverse(mapped[1]), bt1886Inverse(mapped[2])};
}

ToneMapTable::ToneMapTable(const HdrSignal& signal, const Output& output)
    : signal_(signal), channels_(static_cast<int>(output.rows.size())) {
  const std::size_t plane = static_cast<std::size_t>(kNodes) * kNodes * channels_;
  values_.resize(plane * kNodes);
  // Each node costs a few searches of the gamut's edge: the planes of
  // nodes (one red value each) are shared out among the cores.
  const int parts = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
  runInParts(parts, [&](int part, int count) {
    for (int r = partStart(kNodes, part, count); r < partStart(kNodes, part + 1, count); ++r) {
      float* out = values_.data() + plane * r;
      for (int g = 0; g < kNodes; ++g) {
        for (int b = 0; b < kNodes; ++b) {
          const auto mapped = toneMapToBt709(
              signal, {r / double(kNodes - 1), g / double(kNodes - 1), b / double(kNodes - 1)});
          for (int k = 0; k < channels_; ++k) {
            const auto& row = output.rows[k];
            *out++ = static_cast<float>(row[0] * mapped[0] + row[1] * mapped[1] +
                                        row[2] * mapped[2] + output.offset[k]);
          }
        }
      }
    }
  });
}

}  // namespace corvana::media
