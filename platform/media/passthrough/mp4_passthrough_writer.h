#pragma once
// Internal to the platform layer: writes a passthrough export in one pass,
// its index ahead of its media data, when every packet comes from a source's
// index (see mp4_source_index.h): the sample tables are worked out first and
// the media data is then copied from the sources as byte runs.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/media/ffmpeg/ffmpeg.h"
#include "platform/media/ffmpeg/ffmpeg_output.h"
#include "platform/media/passthrough/track_packet_reader.h"

namespace corvana::media {

// A movie whose packets all come from the sources' indexes (or are held in
// memory, as silence is): gathered first, then written.
class IndexedMovie {
 public:
  IndexedMovie();
  ~IndexedMovie();
  IndexedMovie(const IndexedMovie&) = delete;
  IndexedMovie& operator=(const IndexedMovie&) = delete;

  // Reads every packet of the tracks, video first so that sound can follow
  // where the video's media moves ahead at a seam. Tracks with nothing to
  // copy are left out. Fails as the readers do.
  Status gather(const std::vector<TrackPacketReader*>& readers);
  // The positions, among the readers gathered, of the tracks the movie has.
  const std::vector<std::size_t>& tracks() const { return kept_; }

  // Writes the movie into the empty file open at `fd`. `describe` makes an
  // MP4 muxer context with one stream per track kept and the movie's
  // metadata, used up to describe the streams; `sampleEntries` gives, by
  // track kept, the type its sample entry takes in place of the muxer's (0:
  // the muxer's); `userData` are QuickTime user-data strings for the movie,
  // by four-character code. Failures to write name `target`; failures to
  // read name the source.
  Status write(int fd, const std::string& target, const std::function<bool(ff::Output&)>& describe,
               const std::vector<std::uint32_t>& sampleEntries,
               const std::vector<std::pair<std::string, std::string>>& userData,
               const std::function<void(float)>& progress);

  // The gathered samples of one track, and packets held in memory.
  struct Track;
  class HeldPackets;

 private:
  std::vector<Track> tracks_;
  std::vector<std::size_t> kept_;
  std::unique_ptr<HeldPackets> held_;
};

}  // namespace corvana::media
