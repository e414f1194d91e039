#include "platform/media/colour/gamut_mapping.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/media/colour/oklab.h"

namespace corvana::media {
namespace {

constexpr int kHueSamples = 1024;
constexpr double kKnee = 0.9;  // share of the boundary's chroma kept exactly
// Searches along a line halve a chroma range of at most about 0.6 this
// often: to within 1e-7, far below what 10 bits of signal tell apart.
constexpr int kHalvings = 23;

struct Polar {
  double hue, lightness, chroma;
};

Polar polar(const Vector3& light) {
  const Vector3 lab = toOklab(light);
  return {std::atan2(lab[2], lab[1]), lab[0], std::hypot(lab[1], lab[2])};
}

// The most saturated colour (lightness, chroma) of a closed edge at each of
// `count` hues evenly spread from -pi: each stretch of the edge fills the
// hues it spans, the more saturated stretch winning where two overlap.
std::vector<std::pair<double, double>> cusps(const std::vector<Polar>& edge, int count) {
  std::vector<std::pair<double, double>> best(static_cast<std::size_t>(count), {0.5, -1.0});
  const double step = 2 * std::numbers::pi / count;
  for (std::size_t i = 0; i < edge.size(); ++i) {
    const Polar& a = edge[i];
    const Polar& b = edge[(i + 1) % edge.size()];
    const double span = std::remainder(b.hue - a.hue, 2 * std::numbers::pi);
    if (span == 0) continue;
    const double from = std::min(a.hue, a.hue + span), to = std::max(a.hue, a.hue + span);
    for (long k = static_cast<long>(std::ceil((from + std::numbers::pi) / step));
         - std::numbers::pi + k * step <= to; ++k) {
      const double t = (-std::numbers::pi + k * step - a.hue) / span;
      const double chroma = a.chroma + t * (b.chroma - a.chroma);
      auto& slot = best[static_cast<std::size_t>((k % count + count) % count)];
      if (chroma > slot.second) slot = {a.lightness + t * (b.lightness - a.lightness), chroma};
    }
  }
  return best;
}

bool inUnitCube(const Vector3& v) {
  constexpr double e = 1e-7;
  return v[0] >= -e && v[1] >= -e && v[2] >= -e && v[0] <= 1 + e && v[1] <= 1 + e && v[2] <= 1 + e;
}

// The largest t in 0..limit for which `at(t)` passes `inside`, assuming it
// passes at 0; found by halving.
template <class At, class Inside>
double largest(double limit, const At& at, const Inside& inside) {
  if (inside(fromOklab(at(limit)))) return limit;
  double lo = 0, hi = limit;
  for (int i = 0; i < kHalvings; ++i) {
    const double mid = (lo + hi) / 2;
    (inside(fromOklab(at(mid))) ? lo : hi) = mid;
  }
  return lo;
}

// Chroma `c` beyond the knee squeezed so that the source's edge lands on
// the boundary: extended Reinhard, slope 1 at the knee.
double compress(double c, double knee, double boundary, double source) {
  if (c <= knee) return c;
  const double room = boundary - knee;
  if (source <= boundary + 1e-9 || room <= 0) return std::min(c, boundary);
  const double u = (c - knee) / room;
  const double up = (source - knee) / room;
  return knee + room * std::min(1.0, u * (1 + u / (up * up)) / (1 + u));
}

}  // namespace

std::vector<Vector3> saturatedCubeEdge(int steps) {
  static constexpr Vector3 corners[] = {{1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 1, 1},
                                        {0, 0, 1}, {1, 0, 1}, {1, 0, 0}};
  std::vector<Vector3> edge;
  for (int e = 0; e < 6; ++e) {
    for (int i = 0; i < steps; ++i) {
      const double t = double(i) / steps;
      Vector3 c;
      for (int k = 0; k < 3; ++k) c[k] = corners[e][k] * (1 - t) + corners[e + 1][k] * t;
      edge.push_back(c);
    }
  }
  return edge;
}

GamutMapper::GamutMapper(std::span<const Vector3> sourceEdge,
                         std::function<bool(const Vector3&)> inSource)
    : inSource_(std::move(inSource)), anchors_(kHueSamples) {
  std::vector<Polar> targetEdge, sourceEdgePolar;
  for (const Vector3& c : saturatedCubeEdge()) targetEdge.push_back(polar(c));
  for (const Vector3& c : sourceEdge) sourceEdgePolar.push_back(polar(c));
  const auto to = cusps(targetEdge, kHueSamples);
  const auto from = cusps(sourceEdgePolar, kHueSamples);
  for (std::size_t i = 0; i < anchors_.size(); ++i) {
    const auto [toLightness, toChroma] = to[i];
    const auto [fromLightness, fromChroma] = from[i];
    double anchor = toLightness;
    if (toChroma > 0 && fromChroma > toChroma * 1.001) {
      // Where the line through both cusps meets the grey axis; never above
      // BT.709's cusp, so bright colours always give up some lightness.
      anchor = toLightness - toChroma * (fromLightness - toLightness) / (fromChroma - toChroma);
      anchor = std::clamp(anchor, 0.0, toLightness);
    }
    anchors_[i] = anchor;
  }
}

double GamutMapper::anchorLightness(double hue) const {
  const double x = (hue + std::numbers::pi) / (2 * std::numbers::pi) * kHueSamples;
  const double cell = std::floor(x);
  const double t = x - cell;
  const auto i =
      static_cast<std::size_t>((static_cast<long>(cell) % kHueSamples + kHueSamples) % kHueSamples);
  const std::size_t j = (i + 1) % kHueSamples;
  return anchors_[i] + t * (anchors_[j] - anchors_[i]);
}

Vector3 GamutMapper::operator()(const Vector3& light) const {
  const Vector3 lab = toOklab(light);
  const double lightness = lab[0];
  const double chroma = std::hypot(lab[1], lab[2]);
  if (lightness <= 0) return {0, 0, 0};
  if (chroma < 1e-6) {  // grey, up to rounding in the primaries' matrices
    return {std::clamp(light[0], 0.0, 1.0), std::clamp(light[1], 0.0, 1.0),
            std::clamp(light[2], 0.0, 1.0)};
  }
  const double da = lab[1] / chroma, db = lab[2] / chroma;
  const double anchor = anchorLightness(std::atan2(db, da));
  // The line from the anchor's grey through the colour, by chroma.
  const double slope = (lightness - anchor) / chroma;
  const auto at = [&](double c) { return Vector3{anchor + slope * c, c * da, c * db}; };
  const double limit = std::max(chroma, 0.6);
  const double boundary = largest(limit, at, inUnitCube);
  double mapped = chroma;
  if (chroma > kKnee * boundary) {
    const double source = std::max(chroma, largest(limit, at, inSource_));
    mapped = compress(chroma, kKnee * boundary, boundary, source);
  }
  const Vector3 out = fromOklab(at(mapped));
  return {std::clamp(out[0], 0.0, 1.0), std::clamp(out[1], 0.0, 1.0), std::clamp(out[2], 0.0, 1.0)};
}

}  // namespace corvana::media
