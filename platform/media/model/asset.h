#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/files/input_file.h"
#include "platform/graphics/geometry.h"
#include "platform/media/model/media_time.h"

namespace corvana::media {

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
class Asset {
 public:
  static std::shared_ptr<const Asset> open(const std::string& path,
                                           files::InputReads reads = files::InputReads::repeatedly);

  const std::string& path() const { return path_; }
  bool isReadable() const { return !openError_.has_value(); }
  // Why the file could not be read (a refused pipe is `refused`, a missing
  // or unreadable file `cannotOpen`...); nothing when it could.
  const std::optional<Error>& openError() const { return openError_; }
  MediaTime duration() const { return duration_; }
  const std::vector<AssetTrack>& allTracks() const { return tracks_; }
  // Tracks of one media type, in file order.
  std::vector<AssetTrack> tracks(MediaType type) const;
  bool hasAudioOrVideo() const;
  // False for a raw stream whose frames carry no times of their own (raw
  // H.264 or HEVC): it can be decoded from its start, but not copied into
  // a container that times every sample.
  bool hasTimestamps() const { return hasTimestamps_; }

 private:
  std::string path_;
  std::optional<Error> openError_;
  MediaTime duration_;
  std::vector<AssetTrack> tracks_;
  bool hasTimestamps_ = true;
};

}  // namespace corvana::media
