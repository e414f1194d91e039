#include "platform/media/passthrough/passthrough_plan.h"

#include <algorithm>

namespace corvana::media {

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
    for (const auto& segment : track->segments()) {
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
      copy.end = end - from;
    }
    // Sound lasts as long as what is exported, so that a file's length is
    // what the command says: what its sources leave uncovered at the end
    // (a header that states more than the media holds, a piece cut on whole
    // frames) is silence. A picture ends with its last frame.
    if (track->mediaType() == MediaType::audio && !copy.pieces.empty()) {
      copy.end = std::max(copy.end, to - from);
    }
    if (!copy.pieces.empty()) tracks.push_back(std::move(copy));
  }
  return tracks;
}

}  // namespace corvana::media
