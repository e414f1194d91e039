#pragma once

#include <memory>
#include <optional>

#include "platform/graphics/bitmap.h"
#include "platform/graphics/geometry.h"
#include "platform/graphics_text/text_layout.h"

namespace corvana::graphics {

// A drop shadow under everything drawn while it is set. Offset and blur are in
// the bitmap's own pixels whatever the current scale, with y growing upward;
// the blur is a Gaussian whose standard deviation is half of `blur`.
struct Shadow {
  Point offset;
  double blur = 0;
  Color color;
};

// Drawing into a new RGBA bitmap, premultiplied, cleared at creation. The
// drawing space has its origin at the bottom-left corner, y growing upward,
// one unit per pixel until scaled.
class BitmapContext {
 public:
  // None when the bitmap cannot be made (a size below one pixel, too large).
  static std::optional<BitmapContext> create(int width, int height);
  BitmapContext(BitmapContext&&) noexcept;
  BitmapContext& operator=(BitmapContext&&) noexcept;
  ~BitmapContext();

  int width() const;
  int height() const;

  void scale(double sx, double sy);
  // Makes the rectangle fully transparent.
  void clearRect(const Rect& rect);
  // None switches the shadow off.
  void setShadow(const std::optional<Shadow>& shadow);
  // The corner radius is capped at half the width and half the height.
  void fillRoundedRect(const Rect& rect, double radius, const Color& color);

  // The size `text` needs when its lines may be at most `widthLimit` wide.
  Size suggestTextSize(const AttributedText& text, double widthLimit);
  // Lays `text` out within `box`'s width with its top line at the box's top
  // edge, and draws the lines that fit the box's height completely.
  void drawText(const AttributedText& text, const Rect& box);

  // The bitmap as it now stands.
  RgbaImage makeImage() const;

 private:
  struct State;
  explicit BitmapContext(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace corvana::graphics
