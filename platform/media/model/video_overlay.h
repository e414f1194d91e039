#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/graphics/geometry.h"

namespace corvana::media {

// One flat picture drawn over the composed video: a rectangle of output
// pixels that shows either an image or a single colour, at an opacity that
// may change with time.
struct OverlayPlane {
  // Placement in output-frame pixels, origin top-left, y down. Whatever
  // falls outside the frame is not drawn.
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  // Premultiplied RGBA, 8 bits per component, rows of `width` pixels from
  // the top; when empty the plane is filled with `colour` instead.
  std::vector<std::uint8_t> pixels;
  std::array<std::uint8_t, 4> colour{0, 0, 0, 255};  // premultiplied RGBA
  // Opacity from 0 to 1 at an output time in seconds; always 1 when unset.
  std::function<double(double)> opacity;
};

// What a video composition's animation tool gives the render: pictures laid
// over every composed frame, back to front. The render asks once, before the
// first frame, so that images are prepared once and only opacities change
// from frame to frame.
class VideoOverlay {
 public:
  virtual ~VideoOverlay() = default;
  // `renderSize` is the composition's frame in its own (possibly fractional)
  // pixels; the planes are wanted in the pixels of the encoded frame, which
  // is `frameWidth` x `frameHeight` and shows the whole render size.
  virtual std::vector<OverlayPlane> planes(graphics::Size renderSize, int frameWidth,
                                           int frameHeight) const = 0;
};

}  // namespace corvana::media
