#include "platform/media/ffmpeg/display_matrix.h"

#include "platform/media/ffmpeg/ffmpeg_compat.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace corvana::media {

graphics::AffineTransform uprightOrientation(double a, double b, double c, double d,
                                             graphics::Size size) {
  if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(c) || !std::isfinite(d)) {
    return {};
  }
  // Angle of the image of the x axis, snapped to a quarter turn; a negative
  // determinant means the picture is mirrored.
  const double angle = std::atan2(b, a);
  if (a == 0 && b == 0) return {};
  const int quarter = static_cast<int>(std::lround(angle / (std::numbers::pi / 2))) & 3;
  static constexpr int cosines[4] = {1, 0, -1, 0};
  static constexpr int sines[4] = {0, 1, 0, -1};
  const double na = cosines[quarter];
  const double nb = sines[quarter];
  const bool mirrored = a * d - b * c < 0;
  // The y axis is the x axis turned a quarter (clockwise in y-down pixels),
  // or the opposite way when mirrored.
  const double nc = mirrored ? nb : -nb;
  const double nd = mirrored ? -na : na;

  graphics::AffineTransform t{na, nb, nc, nd, 0, 0};
  const graphics::Point corners[4] = {
      {0, 0}, {size.width, 0}, {0, size.height}, {size.width, size.height}};
  double minX = 0, minY = 0;
  bool first = true;
  for (const auto& corner : corners) {
    const auto p = graphics::apply(t, corner);
    minX = first ? p.x : std::min(minX, p.x);
    minY = first ? p.y : std::min(minY, p.y);
    first = false;
  }
  t.tx = minX == 0 ? 0 : -minX;
  t.ty = minY == 0 ? 0 : -minY;
  return t;
}

graphics::AffineTransform orientationFromDisplayMatrix(const std::array<std::int32_t, 9>& m,
                                                       graphics::Size size) {
  constexpr double unit = 65536.0;
  return uprightOrientation(m[0] / unit, m[1] / unit, m[3] / unit, m[4] / unit, size);
}

graphics::AffineTransform streamOrientation(const AVStream* stream, graphics::Size size) {
  std::size_t sideSize = 0;
  const std::uint8_t* data = ff::streamSideData(stream, AV_PKT_DATA_DISPLAYMATRIX, sideSize);
  if (data == nullptr || sideSize < sizeof(std::int32_t) * 9) return {};
  std::array<std::int32_t, 9> matrix{};
  std::memcpy(matrix.data(), data, sizeof(std::int32_t) * 9);
  return orientationFromDisplayMatrix(matrix, size);
}

}  // namespace corvana::media
