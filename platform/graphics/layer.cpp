/*
 * Works out the opacity a layer shows at a given time. presentationOpacity starts from the layer's
 * own value, lets each animation in turn replace it when valueAt returns one, and limits the
 * result to the range 0 to 1.
 */
#include "platform/graphics/layer.h"

#include <algorithm>
#include <cmath>

namespace corvana::graphics {

std::optional<double> OpacityAnimation::valueAt(double t) const {
  const std::size_t count = std::min(values.size(), keyTimes.size());
  if (count == 0 || std::isnan(t) || t < beginTime) return std::nullopt;
  // A zero or broken duration ends the animation as soon as it begins.
  const double u = duration > 0 ? (t - beginTime) / duration : 1.0;
  // At u = 1 the animation is already over, so without a held value the layer's own opacity
  // returns at that moment.
  if (!(u < 1)) {
    if (fillMode == FillMode::forwards && !removedOnCompletion) return values[count - 1];
    return std::nullopt;
  }
  if (u <= keyTimes[0]) return values[0];
  for (std::size_t i = 1; i < count; ++i) {
    if (u < keyTimes[i]) {
      const double span = keyTimes[i] - keyTimes[i - 1];
      // Key times 0 and 0.5 with values 0 and 1 give, at u = 0.25, f = 0.5 and an opacity of 0.5.
      const double f = span > 0 ? (u - keyTimes[i - 1]) / span : 1.0;
      return values[i - 1] + (values[i] - values[i - 1]) * f;
    }
  }
  return values[count - 1];
}

void Layer::addAnimation(OpacityAnimation animation, const std::string& key) {
  for (auto& [existingKey, existing] : animations) {
    if (existingKey == key) {
      existing = std::move(animation);
      return;
    }
  }
  animations.emplace_back(key, std::move(animation));
}

double Layer::presentationOpacity(double t) const {
  double shown = opacity;
  for (const auto& [key, animation] : animations) {
    if (const auto value = animation.valueAt(t)) shown = *value;
  }
  if (!(shown > 0)) return 0;  // NaN included
  return std::min(shown, 1.0);
}

}  // namespace corvana::graphics
