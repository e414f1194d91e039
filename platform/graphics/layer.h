#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/graphics/bitmap.h"

namespace corvana::graphics {

enum class FillMode { removed, forwards };

// A key-frame animation of a layer's opacity. Times are seconds on the output
// timeline; key times are fractions of `duration`, increasing, one per value.
struct OpacityAnimation {
  std::vector<double> values;
  std::vector<double> keyTimes;
  double beginTime = 0;
  double duration = 0;
  FillMode fillMode = FillMode::forwards;
  bool removedOnCompletion = false;

  // The animated opacity at output time `t`, or none when the animation has
  // nothing to say then (before it begins, or after it ends when it does not
  // hold its last value) and the layer shows its own opacity.
  std::optional<double> valueAt(double t) const;
};

// A compositing layer. Its frame is in its parent's space: pixels of the
// output frame with the origin at the bottom-left and y growing upward.
// Contents fill the frame whatever their pixel size; `contentsScale` says how
// many image pixels one frame unit was drawn with. The background colour is
// drawn under the contents; opacity multiplies both.
struct Layer {
  Rect frame;
  std::shared_ptr<const RgbaImage> contents;
  double contentsScale = 1;
  std::optional<Color> backgroundColor;
  double opacity = 1;
  // In the order added; a later animation that is active wins.
  std::vector<std::pair<std::string, OpacityAnimation>> animations;
  // Drawn in the order added, later ones on top.
  std::vector<std::shared_ptr<Layer>> sublayers;

  void addSublayer(std::shared_ptr<Layer> layer) { sublayers.push_back(std::move(layer)); }
  // An animation under a key already in use replaces that one.
  void addAnimation(OpacityAnimation animation, const std::string& key);
  // The opacity shown at output time `t`, own value or animated.
  double presentationOpacity(double t) const;
};

// Where composed video frames enter a layer tree: each frame is drawn into
// `videoLayer`, and the whole of `parentLayer` becomes the output frame.
struct AnimationTool {
  std::shared_ptr<Layer> videoLayer;
  std::shared_ptr<Layer> parentLayer;
};

}  // namespace corvana::graphics
