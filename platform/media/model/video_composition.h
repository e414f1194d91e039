#pragma once

#include <memory>
#include <vector>

#include "platform/graphics/geometry.h"
#include "platform/media/model/composition.h"
#include "platform/media/model/media_time.h"
#include "platform/media/model/video_overlay.h"

namespace corvana::media {

// How one composition track is drawn while its instruction is in force: the
// transform from the track's picture (its source at natural size, in pixels
// with y down) into render-size pixels, and the opacity. A transform or an
// opacity holds from the time it is set until the next setting; a ramp
// changes the opacity linearly over its range and its end value holds after
// it. Before the first setting the transform is the identity and the
// opacity is 1.
class VideoCompositionLayerInstruction {
 public:
  explicit VideoCompositionLayerInstruction(const CompositionTrack& track)
      : trackID_(track.trackID()) {}

  int trackID() const { return trackID_; }

  void setTransform(const graphics::AffineTransform& transform, MediaTime at);
  void setOpacity(float opacity, MediaTime at);
  void setOpacityRamp(float from, float to, TimeRange range);

  graphics::AffineTransform transformAt(MediaTime t) const;
  double opacityAt(MediaTime t) const;

 private:
  struct TransformSetting {
    MediaTime at;
    graphics::AffineTransform transform;
  };
  // A value set at a time is a ramp of zero length.
  struct OpacitySetting {
    TimeRange range;
    float from = 1;
    float to = 1;
  };

  int trackID_;
  std::vector<TransformSetting> transforms_;  // ordered by time
  std::vector<OpacitySetting> opacities_;     // ordered by start
};

// A stretch of the output timeline and the layers drawn there, front first.
class VideoCompositionInstruction {
 public:
  void setTimeRange(TimeRange range) { timeRange_ = range; }
  void setLayerInstructions(std::vector<VideoCompositionLayerInstruction> layers) {
    layers_ = std::move(layers);
  }

  const TimeRange& timeRange() const { return timeRange_; }
  const std::vector<VideoCompositionLayerInstruction>& layerInstructions() const { return layers_; }
  // Whether `t` lies in [start, end).
  bool covers(MediaTime t) const;

 private:
  TimeRange timeRange_;
  std::vector<VideoCompositionLayerInstruction> layers_;
};

// How the render draws each output frame: its size, its rate, the
// instructions (the first one covering a time is used; a time that none
// covers is black) and optionally pictures laid over the result.
class VideoComposition {
 public:
  void setRenderSize(graphics::Size size) { renderSize_ = size; }
  void setFrameDuration(MediaTime duration) { frameDuration_ = duration; }
  void setInstructions(std::vector<VideoCompositionInstruction> instructions) {
    instructions_ = std::move(instructions);
  }
  void setAnimationTool(std::shared_ptr<const VideoOverlay> tool) {
    animationTool_ = std::move(tool);
  }

  graphics::Size renderSize() const { return renderSize_; }
  MediaTime frameDuration() const { return frameDuration_; }
  const std::vector<VideoCompositionInstruction>& instructions() const { return instructions_; }
  const std::shared_ptr<const VideoOverlay>& animationTool() const { return animationTool_; }

  // The first instruction covering `t`, or none.
  const VideoCompositionInstruction* instructionAt(MediaTime t) const;

 private:
  graphics::Size renderSize_;
  MediaTime frameDuration_ = MediaTime::make(1, 30);
  std::vector<VideoCompositionInstruction> instructions_;
  std::shared_ptr<const VideoOverlay> animationTool_;
};

}  // namespace corvana::media
