#pragma once

#include <memory>

#include "platform/media/model/video_composition.h"
#include "render/driver/timeline_assembly.h"
#include "render/timeline_plan.h"

namespace corvana::render {

// How the render draws its frames: `renderSize` at 30 frames per second, one
// instruction per stretch of the timeline (the dissolve walk with two video
// tracks, else one stretch over everything), each clip drawn upright by its
// own orientation and filling the frame from its own size.
std::shared_ptr<media::VideoComposition> makeVideoComposition(const AssembledTimeline& timeline,
                                                              const TimelinePlan& plan,
                                                              graphics::Size renderSize);

}  // namespace corvana::render
