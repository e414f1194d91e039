#pragma once

#include <cstdint>
#include <vector>

#include "platform/graphics/geometry.h"
#include "platform/render_engine/canvas.h"
#include "platform/render_engine/source_picture.h"

namespace corvana::media::engine {

// Draws source pictures onto the canvas. A picture is placed by an affine
// transform from its natural size (stored samples widened by the sample
// aspect ratio) into canvas pixels. Transforms made of quarter turns,
// mirroring, scaling and translation (every clip's case) are drawn by a
// separable bicubic filter, widened when shrinking, that reads only the part
// of the picture that ends up visible; the picture's edges land on whole
// pixels. Any other transform is drawn by direct bicubic sampling.
class PicturePainter {
 public:
  void draw(const SourcePicture& picture, graphics::Size naturalSize,
            const graphics::AffineTransform& toCanvas, double opacity, Canvas& canvas);

  // The filter taps of one output axis: for each output position `count`
  // (index, weight) pairs into the source axis.
  struct Taps {
    int count = 0;
    std::vector<int> index;
    std::vector<float> weight;
  };

 private:
  struct Region {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int width() const { return x1 - x0; }
    int height() const { return y1 - y0; }
  };

  void drawSeparable(const SourcePicture& picture, const graphics::AffineTransform& t, bool swapped,
                     double opacity, Canvas& canvas);
  void drawGeneral(const SourcePicture& picture, const graphics::AffineTransform& t, double opacity,
                   Canvas& canvas);
  // Converts the three float planes of `region` to the canvas format and
  // mixes them in at `opacity`, where the mask (if used) allows.
  void blend(const SourcePicture& picture, const Region& region, double opacity, bool masked,
             Canvas& canvas);

  std::vector<float> planes_[3];
  std::vector<float> intermediate_;
  std::vector<std::uint8_t> mask_;
  Taps tapsX_, tapsY_;
};

}  // namespace corvana::media::engine
