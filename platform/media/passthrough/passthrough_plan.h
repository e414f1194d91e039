#pragma once
// Internal to the platform layer: what a passthrough export copies, worked
// out from a composition and an optional time range before any file is read.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/media/model/composition.h"
#include "platform/media/model/media_time.h"

namespace corvana::media {

// A stretch of one source track copied unchanged into an output track.
struct CopyPiece {
  std::shared_ptr<const Asset> source;
  int streamIndex = -1;
  TimeRange sourceRange;  // presentation times in the source
  MediaTime outputStart;  // where sourceRange.start lands in the output
  // Video that runs to the end of its source track: how much further the
  // source's own presentation goes on. A recording's last frame can be shown
  // for less than its stored duration, and the track then ends (as the
  // demuxer states it) where that frame starts; the frame is still shown
  // until the source's end, which the output has room for up to the next
  // piece or the range's end. Zero elsewhere.
  MediaTime tail = MediaTime::zero();
  // Video: the piece runs to the end of its source track, so that whatever
  // the source shows after the piece's end is the source's own last frames,
  // not frames beyond a cut.
  bool toTrackEnd = false;

  MediaTime outputEnd() const { return outputStart + sourceRange.duration; }
};

// One output track: its pieces in output order, with the spaces between them
// left empty, and where its presentation ends.
struct CopyTrack {
  const CompositionTrack* track = nullptr;
  std::vector<CopyPiece> pieces;
  MediaTime end;
};

// The composition's tracks seen through `range` (all of it when absent), with
// output time 0 at the range's start. Tracks with no media inside the range
// are left out. Fails when a segment is stretched, since changing a
// segment's speed needs re-encoding, and refuses a range that is not a time.
Result<std::vector<CopyTrack>> planCopy(const Composition& composition,
                                        const std::optional<TimeRange>& range);

}  // namespace corvana::media
