#pragma once
// Where the drawing layer meets the render engine: a layer tree of the
// graphics layer, seen as the overlay interface the media model asks for.
// It lives here, above both, so that neither has to know the other.

#include <utility>
#include <vector>

#include "platform/graphics/layer.h"
#include "platform/media/model/video_overlay.h"

namespace corvana::media::engine {

// A layer tree as the render engine lays it over each composed frame: the
// layers above the video layer become flat pictures, prepared once, whose
// opacities follow the layers' animations.
class LayerTreeOverlay : public media::VideoOverlay {
 public:
  explicit LayerTreeOverlay(graphics::AnimationTool tool) : tool_(std::move(tool)) {}

  std::vector<media::OverlayPlane> planes(graphics::Size renderSize, int frameWidth,
                                          int frameHeight) const override;

 private:
  graphics::AnimationTool tool_;
};

}  // namespace corvana::media::engine
