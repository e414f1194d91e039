#pragma once

#include <cstdint>
#include <vector>

namespace corvana::graphics {

// An image of 8-bit RGBA pixels with alpha premultiplied and stored last, rows
// from the top down and packed without padding (4 * width bytes per row).
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;

  RgbaImage() = default;
  // A fully transparent image.
  RgbaImage(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h * 4, 0) {}

  std::size_t stride() const { return static_cast<std::size_t>(width) * 4; }
  std::uint8_t* pixel(int x, int y) { return pixels.data() + y * stride() + x * 4; }
  const std::uint8_t* pixel(int x, int y) const { return pixels.data() + y * stride() + x * 4; }
  bool operator==(const RgbaImage&) const = default;
};

// Components from 0 to 1, not premultiplied.
struct Color {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;

  static Color gray(double white, double alpha) { return {white, white, white, alpha}; }
  bool operator==(const Color&) const = default;
};

// x, y is the corner nearest the origin; which corner that is on screen
// depends on the space (bottom-left in layer and drawing space).
struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Rect&) const = default;
};

}  // namespace corvana::graphics
