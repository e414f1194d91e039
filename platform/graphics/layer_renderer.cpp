/*
 * Draws the layers that lie above the video onto RGBA frames, in two stages. prepare walks the
 * layer tree once, turns frames into pixel rectangles, scales contents and stores each visible
 * layer as an item with an image or a single colour. drawOver then blends the items in that order,
 * as often as there are frames. Geometry and pictures are fixed by prepare; opacity is read from
 * the layers at each draw, through shared pointers that keep them alive.
 */
#include "platform/graphics/layer_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/graphics/image_scaling.h"

namespace corvana::graphics {
namespace {

// Halves round upward: 2.5 gives 3 and -2.5 gives -2. The bounds keep the cast within int, and NaN
// takes the negative branch because it is not greater than 0.
int roundEdge(double v) {
  if (!std::isfinite(v)) return v > 0 ? 1 << 30 : -(1 << 30);
  return static_cast<int>(std::clamp(std::floor(v + 0.5), -1e9, 1e9));
}

PixelRect intersect(const PixelRect& a, const PixelRect& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
          std::min(a.bottom, b.bottom)};
}

std::uint8_t toByte(double v) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(v * 255.0), 0L, 255L));
}

// x / 255, rounded, for 0 <= x <= 255 * 255.
inline std::uint32_t div255(std::uint32_t x) {
  // Shifts take the place of a division: 128 * 255 = 32640 becomes 32768, and (32768 + 128) >> 8
  // is 128.
  x += 128;
  return (x + (x >> 8)) >> 8;
}

// Premultiplied "over" of `source` scaled by opacity/256 onto `target`.
inline void blendPixel(std::uint8_t* target, const std::uint8_t* source, std::uint32_t opacity) {
  // Opacity runs to 256, not 255, so that full opacity changes nothing: 200 stays 200, and at 128
  // it becomes 100.
  const std::uint32_t a = (source[3] * opacity + 128) >> 8;
  if (a == 0) return;
  const std::uint32_t keep = 255 - a;
  for (int c = 0; c < 4; ++c) {
    const std::uint32_t s = c == 3 ? a : (source[c] * opacity + 128) >> 8;
    // When no source colour exceeds its alpha, the sum cannot pass 255; the limit covers sources
    // that break this.
    target[c] =
        static_cast<std::uint8_t>(std::min<std::uint32_t>(255, s + div255(target[c] * keep)));
  }
}

}  // namespace

// Flips from y upward to rows downward: in a space 100 high, y = 10 with height 20 gives rows 70
// to 90. Edges are rounded, not sizes, so two frames sharing an edge meet without a gap or an
// overlap.
PixelRect pixelRectOf(const Rect& frame, double spaceHeight) {
  return {roundEdge(frame.x), roundEdge(spaceHeight - frame.y - frame.height),
          roundEdge(frame.x + frame.width), roundEdge(spaceHeight - frame.y)};
}

PreparedOverlay PreparedOverlay::prepare(const AnimationTool& tool, int width, int height) {
  PreparedOverlay overlay;
  overlay.width_ = std::max(0, width);
  overlay.height_ = std::max(0, height);
  if (!tool.parentLayer) return overlay;
  const PixelRect canvas{0, 0, overlay.width_, overlay.height_};
  const double spaceHeight = tool.parentLayer->frame.height;
  overlay.videoRect_ = canvas;

  // Holds the layers from the root to the one being visited. Each item copies it, because the
  // opacity of its ancestors counts too; the pop at the end of a visit keeps siblings out of it.
  std::vector<std::shared_ptr<const Layer>> chain;
  // Layers visited before the video are not collected, while its own sublayers are. If the video
  // layer is not in the tree, there are no items and the video rectangle stays the whole canvas.
  bool afterVideo = false;
  // Pre-order: a layer is drawn before its sublayers, which are drawn in the
  // order added. Frames of sublayers are relative to their parent's origin.
  auto visit = [&](auto& self, const std::shared_ptr<const Layer>& layer, double originX,
                   double originY) -> void {
    chain.push_back(layer);
    // The parent layer is the canvas, whatever its own origin.
    const bool isRoot = layer == tool.parentLayer;
    const Rect frame{isRoot ? 0 : originX + layer->frame.x, isRoot ? 0 : originY + layer->frame.y,
                     layer->frame.width, layer->frame.height};
    const PixelRect full = pixelRectOf(frame, spaceHeight);
    if (layer == tool.videoLayer) {
      overlay.videoRect_ = full;
      afterVideo = true;
    } else if (afterVideo && !full.isEmpty() && (layer->contents || layer->backgroundColor)) {
      // drawOver does no bounds checks, so an item's rectangle has to lie inside the canvas.
      const PixelRect visible = intersect(full, canvas);
      if (!visible.isEmpty()) {
        Item item;
        item.opacityChain = chain;
        item.rect = visible;
        const bool hasImage =
            layer->contents && layer->contents->width > 0 && layer->contents->height > 0;
        Color background = layer->backgroundColor.value_or(Color{0, 0, 0, 0});
        const std::uint8_t premultiplied[4] = {
            toByte(background.red * background.alpha), toByte(background.green * background.alpha),
            toByte(background.blue * background.alpha), toByte(background.alpha)};
        // Contents are scaled to the whole frame; one far larger than any
        // picture (a broken frame) is not worth the memory and is left out.
        const bool fitsMemory =
            static_cast<std::int64_t>(full.width()) * full.height() <= (std::int64_t{1} << 28);
        if (!hasImage) {
          std::memcpy(item.color, premultiplied, 4);
        } else if (fitsMemory) {
          // Contents fill the frame: scaled once to its whole pixel
          // rectangle, then cut to the part on the canvas.
          const RgbaImage scaled = scaleArea(*layer->contents, full.width(), full.height());
          // Background and contents are merged here at full opacity, so that a later fade treats
          // them as one picture; fading them one by one would let the background show through the
          // contents.
          RgbaImage flat(visible.width(), visible.height());
          for (int y = 0; y < flat.height; ++y) {
            std::uint8_t* out = flat.pixel(0, y);
            const std::uint8_t* in =
                scaled.pixel(visible.left - full.left, y + visible.top - full.top);
            for (int x = 0; x < flat.width; ++x, out += 4, in += 4) {
              std::memcpy(out, premultiplied, 4);
              blendPixel(out, in, 256);
            }
          }
          item.rowSpans.resize(flat.height);
          for (int y = 0; y < flat.height; ++y) {
            int first = flat.width, last = -1;
            for (int x = 0; x < flat.width; ++x) {
              if (flat.pixel(x, y)[3] == 0) continue;
              first = std::min(first, x);
              last = x;
            }
            // The end is exclusive: coverage in columns 2 and 5 gives 2 to 6, and an empty row
            // gives a loop that does not run.
            item.rowSpans[y] = last < 0 ? std::pair{0, 0} : std::pair{first, last + 1};
          }
          item.image = std::make_shared<const RgbaImage>(std::move(flat));
        }
        if (item.image || item.color[3] != 0) overlay.items_.push_back(std::move(item));
      }
    }
    for (const auto& sub : layer->sublayers) {
      if (sub) self(self, sub, frame.x, frame.y);
    }
    chain.pop_back();
  };
  visit(visit, tool.parentLayer, 0, 0);
  return overlay;
}

double PreparedOverlay::Item::opacityAt(double t) const {
  double opacity = 1;
  // A parent at 0.5 and a child at 0.5 give 0.25.
  for (const auto& layer : opacityChain) opacity *= layer->presentationOpacity(t);
  return opacity;
}

void PreparedOverlay::drawOver(std::uint8_t* rgba, std::ptrdiff_t stride, double t) const {
  for (const Item& item : items_) {
    const double opacity = item.opacityAt(t);
    // Opacity becomes a whole number from 0 to 256, the scale blendPixel expects; below 1/512 it
    // rounds to 0 and the item is skipped.
    const auto scaled =
        static_cast<std::uint32_t>(std::lround(std::clamp(opacity, 0.0, 1.0) * 256));
    if (scaled == 0) continue;
    if (item.image) {
      for (int y = 0; y < item.rect.height(); ++y) {
        const auto [first, end] = item.rowSpans[y];
        const std::uint8_t* in = item.image->pixel(first, y);
        // The stride is in bytes. Image columns count from the left of the item's rectangle, so
        // `first` is added on both sides.
        std::uint8_t* out = rgba + (item.rect.top + y) * stride + (item.rect.left + first) * 4;
        for (int x = first; x < end; ++x, in += 4, out += 4) blendPixel(out, in, scaled);
      }
      continue;
    }
    // An opaque colour at full opacity hides what is below, so it is copied without blending.
    if (scaled == 256 && item.color[3] == 255) {
      for (int y = item.rect.top; y < item.rect.bottom; ++y) {
        std::uint8_t* out = rgba + y * stride + item.rect.left * 4;
        for (int x = 0; x < item.rect.width(); ++x, out += 4) std::memcpy(out, item.color, 4);
      }
      continue;
    }
    // One colour over a large area (the fade covers the whole frame): the
    // result of each component value is looked up rather than computed.
    std::uint8_t table[4][256];
    // Same arithmetic as blendPixel, worked out once for each component value. Black at opacity
    // 128 gives a = 128, so a red of 200 becomes 100.
    const std::uint32_t a = (item.color[3] * scaled + 128) >> 8;
    for (int c = 0; c < 4; ++c) {
      const std::uint32_t s = c == 3 ? a : (item.color[c] * scaled + 128) >> 8;
      for (std::uint32_t v = 0; v < 256; ++v) {
        table[c][v] =
            static_cast<std::uint8_t>(std::min<std::uint32_t>(255, s + div255(v * (255 - a))));
      }
    }
    for (int y = item.rect.top; y < item.rect.bottom; ++y) {
      std::uint8_t* out = rgba + y * stride + item.rect.left * 4;
      for (int x = 0; x < item.rect.width(); ++x, out += 4) {
        out[0] = table[0][out[0]];
        out[1] = table[1][out[1]];
        out[2] = table[2][out[2]];
        out[3] = table[3][out[3]];
      }
    }
  }
}

}  // namespace corvana::graphics
