#pragma once

#include <cstdint>
#include <vector>

struct AVFrame;

namespace corvana::media::engine {

// The working picture of one output frame: 8-bit Y'CbCr in BT.709 limited
// range with full-resolution chroma, so that layers can be placed at any
// whole pixel; the chroma is reduced to 4:2:0 once, for the encoder.
class Canvas {
 public:
  Canvas(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }
  std::uint8_t* row(int plane, int y) {
    return planes_[plane].data() + static_cast<std::size_t>(y) * width_;
  }
  const std::uint8_t* row(int plane, int y) const {
    return planes_[plane].data() + static_cast<std::size_t>(y) * width_;
  }

  // Black.
  void clear();
  // Into a yuv420p frame of the canvas's size (even width and height),
  // with chroma sited as H.264 expects by default (left, between rows).
  void writeYuv420(AVFrame& frame) const;

 private:
  int width_;
  int height_;
  std::vector<std::uint8_t> planes_[3];
};

}  // namespace corvana::media::engine
