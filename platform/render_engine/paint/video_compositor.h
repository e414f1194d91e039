#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/base/result.h"
#include "platform/media/model/composition.h"
#include "platform/media/model/video_composition.h"
#include "platform/render_engine/decode/source_picture.h"
#include "platform/render_engine/decode/track_video_reader.h"
#include "platform/render_engine/paint/canvas.h"
#include "platform/render_engine/paint/picture_painter.h"

namespace corvana::media::engine {

// Draws each output frame. With a video composition: the first instruction
// covering the time, its layers back to front, each by the transform and the
// opacity in force at that time, then the animation tool's pictures. Without
// one: every video track, later tracks in front, each clip upright by its own
// orientation and filling the render size.
class VideoCompositor {
 public:
  // `decodeThreads`: each source decoder's thread count (0: the library's
  // choice).
  VideoCompositor(const Composition& composition, const VideoComposition* videoComposition,
                  graphics::Size renderSize, Canvas& canvas, int decodeThreads = 0);

  // Draws the frame at output time `t` into the canvas. Fails when a
  // source cannot be read, naming it.
  Status compose(MediaTime t);

 private:
  // One overlay picture on one canvas grid (luma, or the shared chroma
  // grid): per sample the premultiplied values of that grid's planes and the
  // alpha (0-1), in that order.
  struct OverlayGrid {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // visible part, grid samples
    int width = 0;                       // row length of `values`, in samples
    int left = 0, top = 0;               // where `values` starts
    std::vector<float> values;
  };
  struct PreparedOverlay {
    OverlayGrid grid[2];
    bool solid = false;
    std::array<float, 4> colour{};  // premultiplied Y', Cb, Cr and alpha (0-1)
    std::function<double(double)> opacity;
  };

  Status drawTrack(const CompositionTrack& track, MediaTime t,
                   const graphics::AffineTransform* layerTransform, double opacity);
  void prepareOverlay();
  void drawOverlay(double seconds);

  const VideoComposition* videoComposition_;
  graphics::Size renderSize_;
  Canvas& canvas_;
  graphics::AffineTransform renderToCanvas_;
  std::vector<CompositionTrack*> videoTracks_;
  std::map<int, std::unique_ptr<TrackVideoReader>> readers_;
  PictureReader pictureReader_;
  PicturePainter painter_;
  std::vector<PreparedOverlay> overlay_;
};

// A picture's size as shown: its natural size under its orientation.
graphics::Size displayedSize(graphics::Size natural, const graphics::AffineTransform& orientation);

}  // namespace corvana::media::engine
