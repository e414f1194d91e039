#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/graphics/geometry.h"
#include "platform/media/model/asset.h"
#include "platform/media/model/media_time.h"

namespace corvana::media {

// One stretch of a composition track: output time `target` shows the source
// track's `sourceRange` (stretched when the two durations differ), or nothing
// when `source` is empty.
struct CompositionSegment {
  TimeRange target;
  std::shared_ptr<const Asset> source;  // empty for a gap
  int sourceTrackIndex = -1;            // stream index in the source file
  TimeRange sourceRange;
  // The source track's own orientation and size, so that every clip can be
  // drawn upright whatever the composition track's transform says.
  graphics::AffineTransform sourceTransform;
  graphics::Size sourceNaturalSize;

  bool isEmpty() const { return source == nullptr; }
};

// An edit list over the output timeline. Segments are contiguous from time 0
// in output order.
class CompositionTrack {
 public:
  CompositionTrack(MediaType type, int trackID) : type_(type), trackID_(trackID) {}

  MediaType mediaType() const { return type_; }
  int trackID() const { return trackID_; }
  const std::vector<CompositionSegment>& segments() const { return segments_; }
  // End of the last segment (zero when there is none).
  MediaTime duration() const;

  // Places `range` of `track` (a track of `asset`) at `at`: media at or after
  // `at` is split there and moved later by the range's length, a gap before
  // `at` is padded with an empty segment, and the part of the range past the
  // source's end becomes an empty segment. Fails, changing nothing, only when
  // the source cannot be read or the times are unusable.
  Status insertTimeRange(TimeRange range, const std::shared_ptr<const Asset>& asset,
                         const AssetTrack& track, MediaTime at);
  // Inserts an empty stretch the same way.
  Status insertEmptyTimeRange(TimeRange range);
  // Stretches what lies inside `range` to last `duration`; later media moves
  // with it. A range that holds nothing changes nothing.
  void scaleTimeRange(TimeRange range, MediaTime duration);
  // Takes out what lies inside `range`; later media moves earlier by the
  // length taken out. A range that holds nothing changes nothing.
  void removeTimeRange(TimeRange range);

  void setPreferredTransform(const graphics::AffineTransform& t) { preferredTransform_ = t; }
  const graphics::AffineTransform& preferredTransform() const { return preferredTransform_; }
  // The natural size of the first non-empty segment's source (0 x 0 without one).
  graphics::Size naturalSize() const;

 private:
  // Splits the segment containing `t` so that a segment boundary lies at `t`;
  // returns the index of the first segment starting at or after `t`.
  std::size_t splitAt(MediaTime t);
  void insertSegments(MediaTime at, std::vector<CompositionSegment> pieces, MediaTime length);

  MediaType type_;
  int trackID_;
  std::vector<CompositionSegment> segments_;
  graphics::AffineTransform preferredTransform_;
};

class Composition {
 public:
  // A new empty track of `type`; never null for audio and video.
  CompositionTrack* addMutableTrack(MediaType type);
  std::vector<CompositionTrack*> tracks(MediaType type) const;
  std::vector<CompositionTrack*> allTracks() const;
  // End of the longest track.
  MediaTime duration() const;

  // A composition with every audio and video track of `asset` laid in whole,
  // in file order, as a file-based export sees the file.
  static std::unique_ptr<Composition> fromAsset(const std::shared_ptr<const Asset>& asset);

 private:
  std::vector<std::unique_ptr<CompositionTrack>> tracks_;
};

}  // namespace corvana::media
