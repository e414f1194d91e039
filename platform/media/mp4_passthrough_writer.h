#pragma once
// Internal to the platform layer: writes a passthrough export in one pass,
// its index ahead of its media data, when every packet comes from a source's
// index (see mp4_source_index.h): the sample tables are worked out first and
// the media data is then copied from the sources as byte runs.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/media/ffmpeg.h"
#include "platform/media/ffmpeg_output.h"
#include "platform/media/track_packet_reader.h"

namespace corvana::media {

struct IndexedTrack {
  TrackPacketReader* reader = nullptr;
  ff::Packet first;  // the track's first packet, already read
};

struct IndexedMovie {
  // Makes an MP4 muxer context with one stream per track and the movie's
  // metadata, used up to describe the streams; false when it cannot.
  std::function<bool(ff::Output&)> describe;
  std::vector<IndexedTrack> tracks;
  // QuickTime user-data strings for the movie, by four-character code.
  std::vector<std::pair<std::string, std::string>> userData;
};

// Writes the movie into the empty file open at `fd`. Failures to write name
// `target`; failures to read name the source.
bool writeIndexedMovie(int fd, const std::string& target, IndexedMovie& movie,
                       const std::function<void(float)>& progress, std::string& error);

}  // namespace corvana::media
