/*
 * Turns an assembled timeline into the instructions that draw it. A first pass computes one
 * transform per clip, and a second pass turns each segment of the plan into an instruction with
 * one layer or two. Layers refer to tracks and clips by index, so the timeline and the plan must
 * come from the same clip list in the same order.
 */
#include "render/driver/video_composition_builder.h"

#include <variant>

#include "render/dissolve_walk.h"
#include "render/render_geometry.h"

namespace corvana::render {
namespace {

// Both lookups use at(), so a track or clip index that does not fit the timeline throws instead of
// reading past the end. One layer can carry several transforms, because successive clips on a
// track may need different ones, each taking effect from its own time.
media::VideoCompositionLayerInstruction layerInstruction(
    const SegmentLayer& layer, const AssembledTimeline& timeline,
    const std::vector<graphics::AffineTransform>& clipTransforms) {
  media::VideoCompositionLayerInstruction instruction(*timeline.videoTracks.at(layer.track));
  for (const TransformChange& change : layer.transforms) {
    instruction.setTransform(clipTransforms.at(change.clip), change.at);
  }
  if (const auto* ramp = std::get_if<OpacityRamp>(&layer.opacity)) {
    instruction.setOpacityRamp(ramp->from, ramp->to, ramp->range);
  } else {
    const auto& value = std::get<OpacityValue>(layer.opacity);
    instruction.setOpacity(value.value, value.at);
  }
  return instruction;
}

}  // namespace

std::shared_ptr<media::VideoComposition> makeVideoComposition(const AssembledTimeline& timeline,
                                                              const TimelinePlan& plan,
                                                              graphics::Size renderSize) {
  // Clips without a picture get the transform the whole render would use,
  // which is what an upright clip of the first clip's size gets anyway.
  const graphics::Size measured = videoSize(videoTrackShapes(timeline)).value_or(renderSize);
  const graphics::AffineTransform frameTransform = fillTransform(measured, renderSize);
  std::vector<graphics::AffineTransform> clipTransforms;
  for (const ClipPicture& picture : timeline.pictures) {
    // A clip without video still adds an entry, since change.clip indexes this vector by clip
    // number; skipping one would shift the transforms of all later clips.
    clipTransforms.push_back(
        picture.hasVideo
            ? clipTransform(picture.naturalSize, picture.preferredTransform, renderSize)
            : frameTransform);
  }

  auto composition = std::make_shared<media::VideoComposition>();
  composition->setRenderSize(renderSize);
  composition->setFrameDuration(media::MediaTime::make(1, 30));
  std::vector<media::VideoCompositionInstruction> instructions;
  for (const LayerSegment& segment : layerSegments(plan)) {
    // The top layer goes in first and the bottom one, if there is one, after it.
    std::vector<media::VideoCompositionLayerInstruction> layers{
        layerInstruction(segment.top, timeline, clipTransforms)};
    if (segment.bottom)
      layers.push_back(layerInstruction(*segment.bottom, timeline, clipTransforms));
    media::VideoCompositionInstruction instruction;
    instruction.setTimeRange(segment.range);
    instruction.setLayerInstructions(std::move(layers));
    instructions.push_back(std::move(instruction));
  }
  composition->setInstructions(std::move(instructions));
  return composition;
}

}  // namespace corvana::render
