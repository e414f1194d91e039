#pragma once

#include "platform/graphics/layer.h"
#include "platform/media/model/video_overlay.h"

namespace corvana::graphics {

// A layer tree as the render engine lays it over each composed frame: the
// layers above the video layer become flat pictures, prepared once, whose
// opacities follow the layers' animations.
class LayerTreeOverlay : public media::VideoOverlay {
 public:
  explicit LayerTreeOverlay(AnimationTool tool) : tool_(std::move(tool)) {}

  std::vector<media::OverlayPlane> planes(Size renderSize, int frameWidth,
                                          int frameHeight) const override;

 private:
  AnimationTool tool_;
};

}  // namespace corvana::graphics
