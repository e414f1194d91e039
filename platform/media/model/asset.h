#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/files/input_file.h"
#include "platform/graphics/geometry.h"
#include "platform/media/model/media_time.h"

namespace corvana::media {

class AssetSource;

enum class MediaType { video, audio, other };

struct AssetTrack {
  int trackIndex = -1;  // position among all of the file's streams
  MediaType type = MediaType::other;
  std::string codecName;
  // As players display it: the sample aspect ratio is applied to the width.
  graphics::Size naturalSize;
  // Samples per row and rows as the header stores them, before the aspect
  // ratio; what decoding the track would allocate.
  graphics::Size storedSize;
  // Display orientation in y-down pixels, translated into the positive quadrant.
  graphics::AffineTransform preferredTransform;
  // Frames per second on average; 0 when the container does not say.
  double nominalFrameRate = 0;
  TimeRange timeRange;
};

// A media file's description, read from its header without decoding any
// frame. Opening never fails: a file that cannot be read has no tracks, an
// invalid duration and keeps the failure, with its kind, in `openError`. An input that cannot
// be read as often as `reads` says is not opened at all (see checkInput).
// The file stays open, once, for as long as the asset lives: what the
// command does with it later (an export copying its packets) reads it
// through `source()`.
class Asset {
 public:
  static std::shared_ptr<const Asset> open(const std::string& path,
                                           files::InputReads reads = files::InputReads::repeatedly);
  // The file that `opened` has open, named `path` (the same file under this
  // name or another), as an asset of its own for a second use in a
  // composition, sharing the opened file rather than opening it again.
  static std::shared_ptr<const Asset> openAgain(const std::string& path, const Asset& opened);

  const std::string& path() const { return path_; }
  bool isReadable() const { return !openError_.has_value(); }
  // Why the file could not be read (a refused pipe is `refused`, a missing
  // or unreadable file `cannotOpen`...); nothing when it could.
  const std::optional<Error>& openError() const { return openError_; }
  MediaTime duration() const { return duration_; }
  // Where the file's media starts on an MPEG-4 movie's own timeline, which
  // every time of the asset counts from: the earliest start of its sound
  // and picture tracks when all of them start after 0 (no edit list places
  // them at 0: the first frame of a movie with B-frames is shown later than
  // it is decoded). Zero otherwise, and for other containers, whose
  // packets are counted from their first timestamp as they are read.
  MediaTime timelineStart() const { return timelineStart_; }
  const std::vector<AssetTrack>& allTracks() const { return tracks_; }
  // Tracks of one media type, in file order.
  std::vector<AssetTrack> tracks(MediaType type) const;
  bool hasAudioOrVideo() const;
  // False for a raw stream whose frames carry no times of their own (raw
  // H.264 or HEVC): it can be decoded from its start, but not copied into
  // a container that times every sample.
  bool hasTimestamps() const { return hasTimestamps_; }
  // Internal to the platform layer: the opened file (asset_source.h); null
  // when it could not be read.
  AssetSource* source() const { return source_.get(); }

 private:
  std::string path_;
  std::optional<Error> openError_;
  MediaTime duration_;
  MediaTime timelineStart_ = MediaTime::zero();
  std::vector<AssetTrack> tracks_;
  bool hasTimestamps_ = true;
  std::shared_ptr<AssetSource> source_;
};

}  // namespace corvana::media
