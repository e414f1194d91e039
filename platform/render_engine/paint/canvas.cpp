/*
 * Allocates the three planes of a 4:2:0 picture, fills them with limited-range black (luma 16,
 * neutral chroma 128) and copies them into a frame row by row, since a frame's rows may be padded.
 */
#include "platform/render_engine/paint/canvas.h"

#include <algorithm>
#include <cstring>

#include "platform/render_engine/av_handles.h"

namespace corvana::media::engine {

Canvas::Canvas(int width, int height)
    : width_(width),
      height_(height),
      chromaWidth_((width + 1) / 2),
      chromaHeight_((height + 1) / 2) {
  for (int plane = 0; plane < 3; ++plane) {
    planes_[plane].resize(static_cast<std::size_t>(planeWidth(plane)) * planeHeight(plane));
  }
  clear();
}

void Canvas::clear() {
  std::fill(planes_[0].begin(), planes_[0].end(), std::uint8_t{16});
  std::fill(planes_[1].begin(), planes_[1].end(), std::uint8_t{128});
  std::fill(planes_[2].begin(), planes_[2].end(), std::uint8_t{128});
}

void Canvas::writeYuv420(AVFrame& frame) const {
  for (int plane = 0; plane < 3; ++plane) {
    // Each copy takes the smaller of the canvas's and the frame's rows and lengths, so it stays
    // within both when their sizes differ.
    const int rows = std::min(planeHeight(plane), plane == 0 ? frame.height : frame.height / 2);
    const auto length = static_cast<std::size_t>(
        std::min(planeWidth(plane), plane == 0 ? frame.width : frame.width / 2));
    for (int y = 0; y < rows; ++y) {
      std::memcpy(frame.data[plane] + static_cast<std::ptrdiff_t>(y) * frame.linesize[plane],
                  row(plane, y), length);
    }
  }
}

}  // namespace corvana::media::engine
