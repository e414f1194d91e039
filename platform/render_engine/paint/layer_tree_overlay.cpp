/*
 * Turns the prepared items of a layer tree into overlay planes, each with a place, either pixels
 * or a flat colour, and an opacity over time.
 */
#include "platform/render_engine/paint/layer_tree_overlay.h"

#include <algorithm>

#include "platform/graphics/layer_renderer.h"

namespace corvana::media::engine {

std::vector<media::OverlayPlane> LayerTreeOverlay::planes(graphics::Size, int frameWidth,
                                                          int frameHeight) const {
  const graphics::PreparedOverlay prepared =
      graphics::PreparedOverlay::prepare(tool_, frameWidth, frameHeight);
  std::vector<media::OverlayPlane> planes;
  for (const auto& item : prepared.items()) {
    media::OverlayPlane plane;
    plane.x = item.rect.left;
    plane.y = item.rect.top;
    plane.width = item.rect.width();
    plane.height = item.rect.height();
    if (item.image) {
      plane.pixels = item.image->pixels;
    } else {
      std::copy(std::begin(item.color), std::end(item.color), plane.colour.begin());
    }
    // The closure holds an Item of its own, filled with just the opacity chain, because `prepared`
    // is gone by the time the caller asks for an opacity.
    plane.opacity = [chain =
                         graphics::PreparedOverlay::Item{item.opacityChain, {}, nullptr, {}, {}}](
                        double t) { return chain.opacityAt(t); };
    planes.push_back(std::move(plane));
  }
  return planes;
}

}  // namespace corvana::media::engine
