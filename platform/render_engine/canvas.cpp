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
  // Each chroma sample sits on the even luma column and between the two rows
  // it covers: a [1 2 1] filter across, an average down.
  const int chromaWidth = width_ / 2;
  const int chromaHeight = height_ / 2;
  for (int plane = 1; plane <= 2; ++plane) {
    for (int j = 0; j < chromaHeight; ++j) {
      const std::uint8_t* top = row(plane, 2 * j);
      const std::uint8_t* bottom = row(plane, std::min(2 * j + 1, height_ - 1));
      std::uint8_t* out =
          frame.data[plane] + static_cast<std::ptrdiff_t>(j) * frame.linesize[plane];
      for (int i = 0; i < chromaWidth; ++i) {
        const int x = 2 * i;
        const int left = std::max(x - 1, 0);
        const int right = std::min(x + 1, width_ - 1);
        const int sum =
            top[left] + 2 * top[x] + top[right] + bottom[left] + 2 * bottom[x] + bottom[right];
        out[i] = static_cast<std::uint8_t>((sum + 4) >> 3);
      }
    }
  }
}

}  // namespace corvana::media::engine
