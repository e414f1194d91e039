#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/graphics/bitmap.h"
#include "platform/graphics/layer.h"

namespace corvana::graphics {

// A rectangle of whole canvas pixels, rows counted from the top;
// right and bottom are exclusive.
struct PixelRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool isEmpty() const { return right <= left || bottom <= top; }
  bool operator==(const PixelRect&) const = default;
};

// The pixel rectangle of a frame in a space `spaceHeight` high with the
// origin at the bottom-left: edges rounded to whole pixels, rows from the top.
PixelRect pixelRectOf(const Rect& frame, double spaceHeight);

// A layer tree made ready to be drawn over many video frames. Everything that
// does not change with time is done once here: each layer's contents are
// scaled to its frame's pixel rectangle and flattened with its background
// colour. Per frame only opacities are evaluated, and only the pixels that a
// visible layer covers are touched.
//
// The tree must not change after preparation (the prepared overlay keeps the
// layers for their animations). Layers drawn before the video layer end up
// under the video, which is opaque and fills the canvas, so they are left out.
class PreparedOverlay {
 public:
  // One layer above the video, ready to draw.
  struct Item {
    // The layer and its ancestors, whose opacities multiply.
    std::vector<std::shared_ptr<const Layer>> opacityChain;
    PixelRect rect;  // clipped to the canvas
    // Either an image of rect's size (premultiplied RGBA), or one colour.
    std::shared_ptr<const RgbaImage> image;
    std::uint8_t color[4] = {0, 0, 0, 0};
    // Per image row, the span of columns with any coverage.
    std::vector<std::pair<int, int>> rowSpans;

    // The product of the chain's opacities at output time `t`.
    double opacityAt(double t) const;
  };

  PreparedOverlay() = default;
  // For a canvas of `width` x `height` pixels. Frames are in the parent
  // layer's space: its bottom-left corner is the canvas's.
  static PreparedOverlay prepare(const AnimationTool& tool, int width, int height);

  // Where the composed video goes on the canvas.
  const PixelRect& videoRect() const { return videoRect_; }
  // True when there is nothing above the video layer, so drawOver never
  // changes a pixel.
  bool isEmpty() const { return items_.empty(); }
  // Composites the layers above the video layer ("over", premultiplied) onto
  // an RGBA canvas of the prepared size, rows from the top `stride` bytes
  // apart, with the opacities they have at output time `t`.
  void drawOver(std::uint8_t* rgba, std::ptrdiff_t stride, double t) const;
  // The layers above the video, back to front.
  const std::vector<Item>& items() const { return items_; }

 private:
  int width_ = 0;
  int height_ = 0;
  PixelRect videoRect_;
  std::vector<Item> items_;
};

}  // namespace corvana::graphics
