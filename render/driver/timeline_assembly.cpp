#include "render/driver/timeline_assembly.h"

#include <cmath>

#include "platform/base/frame_limits.h"
#include "platform/media/model/asset.h"

namespace corvana::render {

float clipVolume(const ClipSpec& clip) {
  if (!clip.volume || std::isnan(*clip.volume)) return 1.0f;
  if (*clip.volume > 1.0) return 1.0f;
  if (*clip.volume < 0.0) return 0.0f;
  return static_cast<float>(*clip.volume);
}

Result<AssembledTimeline> assembleTimeline(const std::vector<ClipSpec>& clips,
                                           const TimelinePlan& plan) {
  AssembledTimeline timeline;
  timeline.composition = std::make_shared<media::Composition>();
  media::Composition& composition = *timeline.composition;
  for (int i = 0; i < plan.trackCount; ++i) {
    // Never null for video.
    timeline.videoTracks.push_back(composition.addMutableTrack(media::MediaType::video));
  }

  for (std::size_t i = 0; i < clips.size(); ++i) {
    const ClipSpec& clip = clips[i];
    const ClipTiming timing = clipTiming(clip, plan, i);
    const media::TimeRange placed{timing.insertionTime, timing.sourceRange.duration};
    const auto asset = media::Asset::open(clip.file);
    if (const auto& failure = asset->openError();
        failure && failure->kind == ErrorKind::outOfMemory) {
      return prefixed("cannot read " + clip.file + ": ", *failure);
    }
    ClipPicture picture;

    const auto videoSources = asset->tracks(media::MediaType::video);
    // Pictures too large to decode leave the clip without video, as a
    // missing track would.
    if (!videoSources.empty() &&
        base::withinDecodingLimit(videoSources.front().storedSize.width,
                                  videoSources.front().storedSize.height)) {
      const media::AssetTrack& source = videoSources.front();
      media::CompositionTrack* track = timeline.videoTracks[timing.track];
      // A clip that starts before the one before it on this track has ended
      // (a middle clip shorter than its two dissolves) takes over from its
      // own start. Inserting alone would push the rest of the earlier clip
      // past this one, where it only lengthens the movie with black.
      const media::MediaTime trackEnd = track->duration();
      if (trackEnd > timing.insertionTime) {
        track->removeTimeRange({timing.insertionTime, trackEnd - timing.insertionTime});
      }
      // A clip that cannot be placed keeps its empty slot.
      picture = {
          track->insertTimeRange(timing.sourceRange, asset, source, timing.insertionTime).ok(),
          source.naturalSize, source.preferredTransform};
      track->setPreferredTransform(source.preferredTransform);
      if (timing.speed != 1.0) track->scaleTimeRange(placed, timing.scaledDuration);
    }
    timeline.pictures.push_back(picture);

    if (clip.muted.value_or(false)) continue;
    const auto audioSources = asset->tracks(media::MediaType::audio);
    if (audioSources.empty()) continue;
    media::CompositionTrack* track = composition.addMutableTrack(media::MediaType::audio);
    if (track == nullptr) continue;
    (void)track->insertTimeRange(timing.sourceRange, asset, audioSources.front(),
                                 timing.insertionTime);
    if (timing.speed != 1.0) track->scaleTimeRange(placed, timing.scaledDuration);
    media::AudioMixInputParameters parameters(*track);
    parameters.setVolume(clipVolume(clip), media::MediaTime::zero());
    timeline.audioInputParameters.push_back(parameters);
  }
  return timeline;
}

std::vector<VideoTrackShape> videoTrackShapes(const AssembledTimeline& timeline) {
  std::vector<VideoTrackShape> shapes;
  for (const media::CompositionTrack* track : timeline.videoTracks) {
    VideoTrackShape shape;
    for (const auto& segment : track->segments()) {
      if (segment.isEmpty()) continue;
      shape = {segment.sourceNaturalSize, segment.sourceTransform};
      break;
    }
    shapes.push_back(shape);
  }
  return shapes;
}

}  // namespace corvana::render
