#pragma once
// High-dynamic-range video (HLG or PQ, usually with BT.2020 primaries) as
// standard-range BT.709 pictures: what phones record, shown the way an SDR
// display and an SDR clip beside it expect.

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <vector>

namespace corvana::media {

enum class HdrTransfer { none, hlg, pq };
enum class SourcePrimaries { bt2020, bt709, p3 };

// What a source's numbers mean beyond its Y'CbCr matrix.
struct HdrSignal {
  HdrTransfer transfer = HdrTransfer::none;
  SourcePrimaries primaries = SourcePrimaries::bt2020;
  // The brightest light the source holds, in cd/m^2: HLG's nominal display
  // peak, or a PQ master's from its metadata (1000 when it has none).
  double peakNits = 1000;

  bool isHdr() const { return transfer != HdrTransfer::none; }
  // Whether the picture must go through a `ToneMapper`: HDR, or standard
  // range with primaries wider than BT.709's (the 10-bit SDR modes of phones
  // and cameras), whose colours need gamut mapping but no tone curve.
  bool needsMapping() const { return isHdr() || primaries != SourcePrimaries::bt709; }
  bool operator==(const HdrSignal&) const = default;
};

// Light of HDR reference white (graphics white, a white shirt in the sun):
// it is shown where SDR shows its white.
inline constexpr double kReferenceWhiteNits = 203;

// The exact mapping of one colour: the source's nonlinear R'G'B' (0..1, in
// its own primaries) to gamma-encoded BT.709 R'G'B' (0..1).
//  - HLG: scene light by the inverse OETF, display light by the OOTF for a
//    1000 cd/m^2 display (system gamma 1.2); PQ: display light by the EOTF.
//  - Light is taken relative to reference white. Luminance up to 0.8 of
//    reference white is kept as it is; above, it rolls off smoothly (slope
//    1 at the knee, no clipping until the source's peak) so that the peak
//    lands on SDR white. All three channels are scaled alike, which keeps
//    hue and saturation.
//  - Primaries to BT.709, then colours that BT.709 cannot show, because
//    their primaries are wider or because they are too bright for their
//    chroma, are brought in by `GamutMapper` (gamut_mapping.h): hue kept,
//    chroma compressed only near and beyond BT.709's edge, and lightness
//    given up where keeping it would bleach a bright colour to white.
//  - BT.1886's inverse EOTF (gamma 2.4): SDR display light to the signal.
// Building one costs about a millisecond (the gamut's edges are traced
// once); mapping a colour, a few searches along a line.
class ToneMapper {
 public:
  explicit ToneMapper(const HdrSignal& signal);
  ~ToneMapper();
  ToneMapper(const ToneMapper&) = delete;
  ToneMapper& operator=(const ToneMapper&) = delete;

  std::array<double, 3> operator()(const std::array<double, 3>& rgb) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// One colour through a mapper of its own: for checks and single colours.
std::array<double, 3> toneMapToBt709(const HdrSignal& signal, const std::array<double, 3>& rgb);

// The mapping sampled once per source on a grid over the source's R'G'B'
// cube and read back by tetrahedral interpolation: per pixel a few
// multiplications instead of powers and logarithms. Each node holds
// `channels` values: an affine function of the mapped BT.709 R'G'B'
// (out = rows * rgb + offset), so that callers get the numbers they store
// (8-bit RGB, or BT.709 Y'CbCr) with no step after the look-up.
class ToneMapTable {
 public:
  static constexpr int kNodes = 33;

  struct Output {
    std::vector<std::array<double, 3>> rows;
    std::vector<double> offset;
  };
  ToneMapTable(const HdrSignal& signal, const Output& output);

  const HdrSignal& signal() const { return signal_; }
  int channels() const { return channels_; }
  // The nodes: red major, blue minor, `channels()` values each.
  const float* nodes() const { return values_.data(); }

  // r, g, b: the source's R'G'B' (0..1; values outside are taken as the
  // nearest edge). Writes `K` (= channels()) values to out.
  template <int K>
  void lookup(float r, float g, float b, float* out) const {
    constexpr float top = kNodes - 1;
    const float x = std::clamp(r * top, 0.0f, top);
    const float y = std::clamp(g * top, 0.0f, top);
    const float z = std::clamp(b * top, 0.0f, top);
    const int ix = std::min(static_cast<int>(x), kNodes - 2);
    const int iy = std::min(static_cast<int>(y), kNodes - 2);
    const int iz = std::min(static_cast<int>(z), kNodes - 2);
    const float fx = x - ix, fy = y - iy, fz = z - iz;
    constexpr std::size_t sx = kNodes * kNodes * K, sy = kNodes * K, sz = K;
    const float* c000 =
        values_.data() + (static_cast<std::size_t>(ix) * kNodes + iy) * kNodes * K + iz * K;
    // The tetrahedron of the cell that holds the point, found by the order
    // of the fractions without branches (pictures of noise would mispredict
    // most of them): its corners are c000, c000 + first, c000 + second and
    // c111, weighted linearly by the sorted fractions.
    const bool xy = fx >= fy, yz = fy >= fz, xz = fx >= fz;
    const float hi = xy ? (xz ? fx : fz) : (yz ? fy : fz);
    const float lo = xy ? (yz ? fz : fy) : (xz ? fz : fx);
    const float mid = fx + fy + fz - hi - lo;
    const std::size_t first = hi == fx && xy && xz ? sx : (hi == fy && !xy && yz ? sy : sz);
    const std::size_t last = lo == fz && yz && xz ? sz : (lo == fy && xy && !yz ? sy : sx);
    const std::size_t second = sx + sy + sz - last;
    const float* c1 = c000 + first;
    const float* c2 = c000 + second;
    const float* c3 = c000 + sx + sy + sz;
    for (int k = 0; k < K; ++k) {
      out[k] = c000[k] + hi * (c1[k] - c000[k]) + mid * (c2[k] - c1[k]) + lo * (c3[k] - c2[k]);
    }
  }

 private:
  HdrSignal signal_;
  int channels_;
  std::vector<float> values_;
};

}  // namespace corvana::media
