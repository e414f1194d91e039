#include "platform/media/colour/hdr_tone_map.h"

#include <cmath>
#include <optional>
#include <thread>

#include "platform/base/parallel_parts.h"
#include "platform/media/colour/gamut_mapping.h"
#include "platform/media/colour/matrix3.h"

namespace corvana::media {
namespace {

using Vector = Vector3;
using Matrix = Matrix3;

// HLG is shown as on its nominal display: 1000 cd/m^2, system gamma 1.2.
constexpr double kHlgDisplayPeak = 1000, kHlgGamma = 1.2;

double dot(const Vector& a, const Vector& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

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

// The luminance that `rollOff` turns into `v` (the largest, where several
// reach white).
double rollOffInverse(double v, double peak) {
  constexpr double knee = 0.8;
  if (peak <= 1.0 + 1e-6 || v <= knee) return v;
  // Solve g = x (1 + x / xp^2) / (1 + x) for x.
  const double g = std::min((v - knee) / (1 - knee), 1.0);
  const double xp = (peak - knee) / (1 - knee);
  const double k = 1 / (xp * xp);
  const double x = (-(1 - g) + std::sqrt((1 - g) * (1 - g) + 4 * g * k)) / (2 * k);
  return knee + (1 - knee) * x;
}

}  // namespace

struct ToneMapper::State {
  HdrTransfer transfer;
  Matrix toBt709, fromBt709;
  Vector weights;  // luminance of each source primary
  double peak;     // the source's brightest, relative to reference white
  std::optional<GamutMapper> gamut;

  // HLG's OOTF for the nominal 1000 cd/m^2 display (system gamma 1.2):
  // scene light (0..1) to display light relative to reference white.
  Vector hlgDisplay(const Vector& scene) const {
    const double ys = dot(weights, scene);
    const double gain = ys > 0 ? kHlgDisplayPeak * std::pow(ys, kHlgGamma - 1) : 0;
    return {gain * scene[0] / kReferenceWhiteNits, gain * scene[1] / kReferenceWhiteNits,
            gain * scene[2] / kReferenceWhiteNits};
  }

  // Display light relative to reference white, in the source's primaries.
  Vector displayLight(const Vector& rgb) const {
    switch (transfer) {
      case HdrTransfer::hlg:
        return hlgDisplay({hlgToScene(rgb[0]), hlgToScene(rgb[1]), hlgToScene(rgb[2])});
      case HdrTransfer::pq:
        return {pqToNits(rgb[0]) / kReferenceWhiteNits, pqToNits(rgb[1]) / kReferenceWhiteNits,
                pqToNits(rgb[2]) / kReferenceWhiteNits};
      case HdrTransfer::none:
      default:  // SDR display light
        return {std::pow(std::clamp(rgb[0], 0.0, 1.0), 2.4),
                std::pow(std::clamp(rgb[1], 0.0, 1.0), 2.4),
                std::pow(std::clamp(rgb[2], 0.0, 1.0), 2.4)};
    }
  }

  // The brightest light of each kind the source holds: a corner of its
  // light cube (HLG: of its scene cube) as display light.
  Vector cornerLight(const Vector& corner) const {
    if (transfer == HdrTransfer::hlg) return hlgDisplay(corner);
    const double top = transfer == HdrTransfer::pq ? peak : 1;
    return {corner[0] * top, corner[1] * top, corner[2] * top};
  }

  Vector rolledOff(Vector light) const {
    const double y = dot(weights, light);
    if (y > 0) {
      const double scale = rollOff(y, peak) / y;
      for (double& v : light) v *= scale;
    }
    return light;
  }

  // Whether linear BT.709 light is what the source can give after the
  // roll-off: undo the roll-off, then see whether the light is within the
  // source's own range.
  bool inSource(const Vector& bt709) const {
    constexpr double e = 1e-7;
    Vector light = applyMatrix(fromBt709, bt709);
    if (light[0] < -e || light[1] < -e || light[2] < -e) return false;
    const double y = dot(weights, light);
    if (y <= 0) return true;
    if (y > 1 + e) return false;
    const double original = rollOffInverse(std::min(y, 1.0), peak);
    for (double& v : light) v *= original / y;
    if (transfer == HdrTransfer::hlg) {
      // Back through the OOTF to scene light, which must stay within 1.
      const double ys = std::pow(original * kReferenceWhiteNits / kHlgDisplayPeak, 1 / kHlgGamma);
      const double gain = kHlgDisplayPeak * std::pow(ys, kHlgGamma - 1) / kReferenceWhiteNits;
      return std::max({light[0], light[1], light[2]}) <= gain * (1 + e);
    }
    const double top = transfer == HdrTransfer::pq ? peak : 1;
    return std::max({light[0], light[1], light[2]}) <= top * (1 + e);
  }

  // The source's most saturated colours after the roll-off, around the hue
  // circle: the edges of its cube from red through yellow, green, cyan,
  // blue and magenta.
  std::vector<Vector> saturatedEdge() const {
    std::vector<Vector> edge = saturatedCubeEdge();
    for (Vector& c : edge) c = applyMatrix(toBt709, rolledOff(cornerLight(c)));
    return edge;
  }
};

ToneMapper::ToneMapper(const HdrSignal& signal) : state_(std::make_unique<State>()) {
  State& s = *state_;
  const Matrix sourceToXyz = toXyz(signal.primaries);
  s.transfer = signal.transfer;
  s.toBt709 = multiply(inverse(toXyz(SourcePrimaries::bt709)), sourceToXyz);
  s.fromBt709 = inverse(s.toBt709);
  s.weights = sourceToXyz[1];
  s.peak = signal.transfer == HdrTransfer::hlg  ? kHlgDisplayPeak / kReferenceWhiteNits
           : signal.transfer == HdrTransfer::pq ? signal.peakNits / kReferenceWhiteNits
                                                : 1;
  const State* self = state_.get();
  s.gamut.emplace(s.saturatedEdge(), [self](const Vector& v) { return self->inSource(v); });
}

ToneMapper::~ToneMapper() = default;

std::array<double, 3> ToneMapper::operator()(const std::array<double, 3>& rgb) const {
  const State& s = *state_;
  const Vector light = s.rolledOff(s.displayLight(rgb));
  const Vector mapped = (*s.gamut)(applyMatrix(s.toBt709, light));
  return {bt1886Inverse(mapped[0]), bt1886Inverse(mapped[1]), bt1886Inverse(mapped[2])};
}

std::array<double, 3> toneMapToBt709(const HdrSignal& signal, const std::array<double, 3>& rgb) {
  return ToneMapper(signal)(rgb);
}

ToneMapTable::ToneMapTable(const HdrSignal& signal, const Output& output)
    : signal_(signal), channels_(static_cast<int>(output.rows.size())) {
  const std::size_t plane = static_cast<std::size_t>(kNodes) * kNodes * channels_;
  values_.resize(plane * kNodes);
  // Each node costs a few searches of the gamut's edge: the planes of
  // nodes (one red value each) are shared out among the cores.
  const int parts = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
  const ToneMapper mapper(signal);
  base::runInParts(parts, [&](int part, int count) {
    for (int r = base::partStart(kNodes, part, count); r < base::partStart(kNodes, part + 1, count);
         ++r) {
      float* out = values_.data() + plane * r;
      for (int g = 0; g < kNodes; ++g) {
        for (int b = 0; b < kNodes; ++b) {
          const auto mapped =
              mapper({r / double(kNodes - 1), g / double(kNodes - 1), b / double(kNodes - 1)});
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
