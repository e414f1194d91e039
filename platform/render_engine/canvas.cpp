#include "platform/render_engine/canvas.h"

#include <algorithm>
#include <cstring>

#include "platform/render_engine/av_handles.h"

namespace corvana::media::engine {

Canvas::Canvas(int width, int height) : width_(width), height_(height) {
  for (auto& plane : planes_) plane.resize(static_cast<std::size_t>(width) * height);
  clear();
}

void Canvas::clear() {
  std::fill(planes_[0].begin(), planes_[0].end(), std::uint8_t{16});
  std::fill(planes_[1].begin(), planes_[1].end(), std::uint8_t{128});
  std::fill(planes_[2].begin(), planes_[2].end(), std::uint8_t{128});
}

void Canvas::writeYuv420(AVFrame& frame) const {
  for (int y = 0; y < height_; ++y) {
    std::memcpy(frame.data[0] + static_cast<std::ptrdiff_t>(y) * frame.linesize[0], row(0, y),
                static_cast<std::size_t>(width_));
  }
  // Each chroma sample sits on an even luma column and between the two rows
  // it covers. The reduction is a half-band low-pass in each direction: it
  // keeps what 4:2:0 can carry (a 4:2:0 source drawn 1:1 comes back almost
  // unchanged) and removes what would alias.
  const int chromaWidth = width_ / 2;
  const int chromaHeight = height_ / 2;
  std::vector<int> column(static_cast<std::size_t>(width_));
  for (int plane = 1; plane <= 2; ++plane) {
    for (int j = 0; j < chromaHeight; ++j) {
      const std::uint8_t* rows[4];
      for (int k = 0; k < 4; ++k) rows[k] = row(plane, std::clamp(2 * j - 1 + k, 0, height_ - 1));
      for (int x = 0; x < width_; ++x) {
        column[x] = 9 * (rows[1][x] + rows[2][x]) - rows[0][x] - rows[3][x];  // x16
      }
      std::uint8_t* out =
          frame.data[plane] + static_cast<std::ptrdiff_t>(j) * frame.linesize[plane];
      const auto at = [&](int x) { return column[std::clamp(x, 0, width_ - 1)]; };
      for (int i = 0; i < chromaWidth; ++i) {
        const int x = 2 * i;
        const int sum = 16 * at(x) + 9 * (at(x - 1) + at(x + 1)) - at(x - 3) - at(x + 3);  // x512
        out[i] = static_cast<std::uint8_t>(std::clamp((sum + 256) >> 9, 0, 255));
      }
    }
  }
}

}  // namespace corvana::media::engine
