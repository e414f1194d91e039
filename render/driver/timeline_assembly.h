#pragma once

#include <memory>
#include <vector>

#include "platform/media/model/audio_mix.h"
#include "platform/media/model/composition.h"
#include "render/decoded_project.h"
#include "render/render_geometry.h"
#include "render/timeline_plan.h"

namespace corvana::render {

// What a clip's video looks like at its source, for drawing it upright.
struct ClipPicture {
  bool hasVideo = false;
  graphics::Size naturalSize;
  graphics::AffineTransform preferredTransform;
};

// The composition of a render: clip i's picture on videoTracks[i mod
// trackCount], each sounding clip's audio on a track of its own with its
// level.
struct AssembledTimeline {
  std::shared_ptr<media::Composition> composition;
  std::vector<media::CompositionTrack*> videoTracks;
  std::vector<media::AudioMixInputParameters> audioInputParameters;
  std::vector<ClipPicture> pictures;  // one per clip
};

// Places every clip of the plan, scaled for its speed. Clips whose file is
// missing or lacks a track keep their slot without media. Memory that ran
// out while a clip's file was opened is no property of the file: it fails
// the render (out of memory, naming the file) rather than leave the clip
// black and silent.
Result<AssembledTimeline> assembleTimeline(const std::vector<ClipSpec>& clips,
                                           const TimelinePlan& plan);

// Each video track as measured for the render size: its first clip's source
// size and that clip's own orientation.
std::vector<VideoTrackShape> videoTrackShapes(const AssembledTimeline& timeline);

// A clip's constant level: 1 when absent, else limited to [0, 1].
float clipVolume(const ClipSpec& clip);

}  // namespace corvana::render
