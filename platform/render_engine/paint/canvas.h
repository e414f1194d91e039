#pragma once

#include <cstdint>
#include <vector>

struct AVFrame;

namespace corvana::media::engine {

// The working picture of one output frame, in the encoder's own format:
// 8-bit Y'CbCr 4:2:0 in BT.709 limited range. Chroma sample (i, j) is sited
// as H.264 expects by default: on luma column 2i, between rows 2j and 2j + 1.
// Layers are resampled straight onto each plane's grid, so nothing is
// converted twice.
class Canvas {
 public:
  // Even sides, as a 4:2:0 encoder needs.
  Canvas(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }
  // Samples per row and rows of a plane: luma (0) at full size, chroma (1,
  // 2) at half.
  int planeWidth(int plane) const { return plane == 0 ? width_ : chromaWidth_; }
  int planeHeight(int plane) const { return plane == 0 ? height_ : chromaHeight_; }
  std::uint8_t* row(int plane, int y) {
    return planes_[plane].data() + static_cast<std::size_t>(y) * planeWidth(plane);
  }
  const std::uint8_t* row(int plane, int y) const {
    return planes_[plane].data() + static_cast<std::size_t>(y) * planeWidth(plane);
  }

  // Where sample 0 of a plane lies, in luma pixels (pixel x covers [x, x + 1)),
  // and how many luma pixels apart its samples are.
  static double originX(int) { return 0.5; }
  static double originY(int plane) { return plane == 0 ? 0.5 : 1.0; }
  static int spacing(int plane) { return plane == 0 ? 1 : 2; }

  // Black.
  void clear();
  // Into a yuv420p frame of the canvas's size.
  void writeYuv420(AVFrame& frame) const;

 private:
  int width_;
  int height_;
  int chromaWidth_;
  int chromaHeight_;
  std::vector<std::uint8_t> planes_[3];
};

}  // namespace corvana::media::engine
