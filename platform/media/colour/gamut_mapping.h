#pragma once
// Internal to the platform layer: bringing light that BT.709 cannot show
// (wider primaries, or brighter than its white allows at that hue) into
// BT.709, keeping the hue and as much chroma as BT.709 holds.

#include <functional>
#include <span>
#include <vector>

#include "platform/media/colour/matrix3.h"

namespace corvana::media {

// How finely a gamut's edge is traced: enough that the cusp between two
// points is off by far less than the knee leaves room for.
inline constexpr int kCubeEdgeSteps = 64;

// Points around an RGB cube's most saturated edges (one channel at 0 and one
// at 1), from red through yellow, green, cyan, blue and magenta, `steps`
// to an edge: the hue circle of the cube's colours, for tracing a gamut.
std::vector<Vector3> saturatedCubeEdge(int steps = kCubeEdgeSteps);

class GamutMapper {
 public:
  // `sourceEdge`: the source volume's most saturated colours (linear
  // BT.709 light; one channel of the source at its least and one at its
  // most) in order around the hue circle, closed; `inSource` says whether
  // linear BT.709 light lies in the source volume.
  GamutMapper(std::span<const Vector3> sourceEdge, std::function<bool(const Vector3&)> inSource);

  // Linear BT.709 light, any values, to light in 0..1. In Oklab, colours
  // move along a straight line towards a grey of their hue's anchor
  // lightness: chroma up to 90 % of BT.709's boundary on that line is kept
  // exactly, and the stretch beyond it up to the source volume's edge is
  // compressed smoothly into what is left, so gradations survive and
  // nothing is clipped channel by channel (which would turn hues).
  //
  // The anchor lies where the line through the source's most saturated
  // colour of the hue (its cusp) and BT.709's meets the grey axis, so the
  // source cusp lands next to BT.709's: a bright saturated colour gives up
  // lightness as well as chroma rather than being bleached at its own
  // lightness, which near white would leave almost none. Where the source
  // holds no more chroma than BT.709, the anchor is BT.709's cusp
  // lightness.
  Vector3 operator()(const Vector3& light) const;

 private:
  double anchorLightness(double hue) const;

  std::function<bool(const Vector3&)> inSource_;
  std::vector<double> anchors_;  // anchor lightness, sampled evenly over the hue circle
};

}  // namespace corvana::media
