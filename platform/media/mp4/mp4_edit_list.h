#pragma once
// Internal to the platform layer: the edit list that presents a copied track
// from the output's time 0 to its wanted end, hiding the frames it holds only
// to decode others.

#include <cstdint>
#include <vector>

#include "platform/media/model/media_time.h"

namespace corvana::media::mp4 {

struct EditEntry {
  std::uint64_t duration = 0;   // in the movie's time scale
  std::int64_t mediaTime = -1;  // in the track's time scale; -1 for an empty edit

  bool operator==(const EditEntry&) const = default;
};

// A track's samples on the output's timeline, in the track's time scale.
// Sample times are media times: from output time `at` of each shift on, the
// media time is the output time plus `shift` (frames that are decoded but
// never shown lie in between); before the first shift they are equal.
struct TrackTimeline {
  std::int64_t timescale = 1;
  std::int64_t firstDts = 0;  // the first sample's decode time, media time 0 in the file
  std::int64_t firstPts = 0;  // the first sample's presentation time
  std::int64_t endPts = 0;    // where the last sample to be shown ends
  struct Shift {
    std::int64_t at = 0;
    std::int64_t shift = 0;
  };
  std::vector<Shift> shifts;
};

// The track shown from output time 0, or after an empty edit from its first
// sample when that comes later, to `end` (never past its samples' end), one
// edit per stretch of one shift. Durations are in `movieTimescale`; as the
// MP4 muxer does, the empty edit's length is rounded down and the track's
// length up, and the end is `end` rounded to the nearest unit.
std::vector<EditEntry> editList(const TrackTimeline& track, MediaTime end,
                                std::int64_t movieTimescale);

}  // namespace corvana::media::mp4
