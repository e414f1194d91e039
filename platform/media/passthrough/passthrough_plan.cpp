#include "platform/media/passthrough/passthrough_plan.h"

#include <algorithm>

namespace corvana::media {
namespace {

// Whether the segment, ending at `end` in the output, is copied up to the end
// of its source track.
bool runsToTrackEnd(const CompositionSegment& segment, MediaTime end) {
  if (!(end == segment.target.end())) return false;
  for (const auto& t : segment.source->allTracks()) {
    if (t.trackIndex == segment.sourceTrackIndex) {
      return segment.sourceRange.end() == t.timeRange.end();
    }
  }
  return false;
}

// How long the source of segments[i] goes on being shown past `end`, its
// end in the output, when the segment runs to the end of its source track
// and the source's presentation lasts longer: limited by the next media in
// the output and by `to`, the end of what is exported.
MediaTime tailAfter(const std::vector<CompositionSegment>& segments, std::size_t i, MediaTime end,
                    MediaTime to) {
  const CompositionSegment& segment = segments[i];
  const MediaTime sourceEnd = segment.source->duration();
  if (!runsToTrackEnd(segment, end) || !sourceEnd.isNumeric() ||
      !(segment.sourceRange.end() < sourceEnd)) {
    return MediaTime::zero();
  }
  MediaTime limit = std::min(to, end + (sourceEnd - segment.sourceRange.end()));
  for (std::size_t next = i + 1; next < segments.size(); ++next) {
    if (segments[next].isEmpty()) continue;
    limit = std::min(limit, segments[next].target.start);
    break;
  }
  return end < limit ? limit - end : MediaTime::zero();
}

}  // namespace

Result<std::vector<CopyTrack>> planCopy(const Composition& composition,
                                        const std::optional<TimeRange>& range) {
  MediaTime from = MediaTime::zero();
  MediaTime to = composition.duration();
  if (range) {
    if (!range->start.isNumeric() || !range->duration.isNumeric()) {
      return Error{ErrorKind::refused, "the export range is not a usable time"};
    }
    from = std::max(range->start, MediaTime::zero());
    to = range->end();
  }

  std::vector<CopyTrack> tracks;
  for (const CompositionTrack* track : composition.allTracks()) {
    CopyTrack copy{track, {}, MediaTime::zero()};
    const auto& segments = track->segments();
    for (std::size_t i = 0; i < segments.size(); ++i) {
      const CompositionSegment& segment = segments[i];
      const MediaTime start = std::max(segment.target.start, from);
      const MediaTime end = std::min(segment.target.end(), to);
      if (segment.isEmpty() || !(start < end)) continue;
      if (!(segment.target.duration == segment.sourceRange.duration)) {
        return Error{ErrorKind::unsupported,
                     "a stretch of " + segment.source->path() +
                         " plays at another speed, which cannot be done without re-encoding"};
      }
      const MediaTime offset = start - segment.target.start;
      copy.pieces.push_back({segment.source,
                             segment.sourceTrackIndex,
                             {segment.sourceRange.start + offset, end - start},
                             start - from});
      if (track->mediaType() == MediaType::video) {
        copy.pieces.back().tail = tailAfter(segments, i, end, to);
        copy.pieces.back().toTrackEnd = runsToTrackEnd(segment, end);
      }
      copy.end = end - from;
    }
    // Sound lasts as long as its track, gaps included, within what is
    // exported: what its sources leave uncovered (a header that states more
    // than the media holds, a piece cut on whole frames, an input whose sound
    // stops before its end) is silence, so that what follows stays in sync
    // and the file lasts what the command says. Where the track itself ends
    // (later inputs of a join have no sound), the sound ends too. A picture
    // ends with its last frame.
    if (track->mediaType() == MediaType::audio && !copy.pieces.empty()) {
      copy.end = std::max(copy.end, std::min(to, track->duration()) - from);
    }
    if (!copy.pieces.empty()) tracks.push_back(std::move(copy));
  }
  return tracks;
}

}  // namespace corvana::media
