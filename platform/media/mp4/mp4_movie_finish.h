#pragma once
// Internal to the platform layer: the last touches to an MPEG-4 file that
// the FFmpeg muxer has written with its index (moov) at the end.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/result.h"
#include "platform/media/model/media_time.h"
#include "platform/media/mp4/mp4_box.h"

namespace corvana::media {

struct MovieFinish {
  // Move the index ahead of the media data, so that a player can start
  // before the whole file has arrived.
  bool indexFirst = true;
  // Where each track's presentation ends, in track order. The muxer lets a
  // track run to the end of its last sample, which can lie past the wanted
  // end (a frame kept only as a reference, an audio frame's padding); the
  // track's edit list is shortened to end here. Only ever shortens.
  std::vector<MediaTime> trackEnds;
  // By track, how long its media is presented as the packets handed to the
  // muxer were timed: from the presentation time of the first one in decode
  // order to the latest end of any, in the media's time scale (0: the
  // muxer's own figure). The media header states it, or what the edit list
  // shows when that is less.
  std::vector<std::uint64_t> mediaLengths;
  // QuickTime user-data strings for the movie, by four-character code
  // ("\xa9xyz" location, "\xa9mak" make, "\xa9mod" model).
  std::vector<std::pair<std::string, std::string>> userData;
  // By track, the type its sample entry takes in place of the one the muxer
  // wrote (a Dolby Vision entry the muxer does not know); 0 keeps it.
  std::vector<std::uint32_t> sampleEntries;
  // By track, the codec configuration record box (avcC, hvcC, av1C) that
  // its sample entry takes in place of the muxer's, which newer muxers
  // rebuild rather than copy; empty keeps the muxer's.
  std::vector<mp4::Bytes> configurationRecords;
};

// Adds QuickTime user-data strings ("\xa9xyz" and so on) to the movie box's
// udta, replacing entries of the same code.
void setUserDataStrings(mp4::Box& moov,
                        const std::vector<std::pair<std::string, std::string>>& entries);

// The track IDs of the movie the muxer wrote into the file open at `fd`, in
// the order of its tracks. The muxer numbers its streams' tracks from 1 and
// leaves out, without a word, a stream of which it stored no sample.
Result<std::vector<std::uint32_t>> writtenTrackIds(int fd);

// Rewrites the movie in the file open (read and write) at `fd`. Fails (a
// failed write) with the reason, which names no file, when the file cannot
// be read or written, or is not laid out as the muxer writes it (file type
// box first, index last).
Status finishMovie(int fd, const MovieFinish& finish);

// The media lengths of `MovieFinish::mediaLengths`, stated as they are
// (the muxer's own edit lists show the whole media) in the media headers of
// the movie written into the file open (read and write) at `fd` wherever
// its index lies, with nothing else changed: no box changes its size, so the
// media data stays where the muxer put it. Fails as `finishMovie` does.
Status stateMediaLengths(int fd, const std::vector<std::uint64_t>& lengths);

// Tracks the presented length of one track's media from the packets written
// to it, each in the media's time base: what `MovieFinish::mediaLengths`
// takes. Packets without bytes are left out, as the muxer leaves them out.
class PresentedLength {
 public:
  void add(std::int64_t pts, std::int64_t dts, std::int64_t duration, int size);
  std::uint64_t length() const;

 private:
  bool started_ = false;
  std::int64_t first_ = 0;
  std::int64_t end_ = 0;
};

}  // namespace corvana::media
