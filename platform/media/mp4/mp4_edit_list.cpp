/*
 * Builds the edit list for a copied track from its sample times and the shifts between output and
 * media time. A track without shifts gets one edit, one with shifts an edit per stretch, and
 * either may be preceded by an empty edit when the samples start late. Both paths finish by
 * trimming the list to the wanted end, in the movie's time scale.
 */
#include "platform/media/mp4/mp4_edit_list.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavutil/mathematics.h>
}

namespace corvana::media::mp4 {
namespace {

std::uint64_t inMovieUnits(MediaTime t, std::int64_t movieTimescale) {
  if (!t.isNumeric()) return 0;
  const long double value = static_cast<long double>(t.value) * movieTimescale / t.timescale;
  return value <= 0 ? 0 : static_cast<std::uint64_t>(std::llround(value));
}

// Cuts the list back so that it ends at `wanted`; it never grows.
void endAt(std::vector<EditEntry>& list, std::uint64_t wanted) {
  std::uint64_t total = 0;
  for (const auto& e : list) total += e.duration;
  if (list.empty() || total <= wanted) return;
  std::uint64_t excess = total - wanted;
  // Whole stretches past the end go; the one the end falls in is shortened.
  while (list.size() > 1 && list.back().duration <= excess &&
         list[list.size() - 2].mediaTime >= 0) {
    // The loop stops at the first edit with media, so an empty edit is never left as the last
    // entry.
    excess -= list.back().duration;
    list.pop_back();
  }
  // With durations 100, 50 and 30 and 120 wanted, the excess is 60: the 30 goes, and the remaining
  // 30 comes off the 50, leaving 20. At least one unit is kept.
  EditEntry& last = list.back();
  last.duration = last.duration > excess ? last.duration - excess : 1;
}

}  // namespace

std::vector<EditEntry> editList(const TrackTimeline& track, MediaTime end,
                                std::int64_t movieTimescale) {
  const auto toMovie = [&](std::int64_t v, AVRounding rounding) {
    return av_rescale_rnd(v, movieTimescale, track.timescale, rounding);
  };
  std::vector<EditEntry> list;
  const std::uint64_t wanted = std::max<std::uint64_t>(inMovieUnits(end, movieTimescale), 1);

  if (track.shifts.empty()) {
    // One stretch: the muxer's own edit list, from the first sample.
    const std::int64_t length = toMovie(track.endPts - track.firstPts, AV_ROUND_UP);
    const std::int64_t delay = toMovie(track.firstPts, AV_ROUND_DOWN);
    if (delay > 0) {
      list.push_back({static_cast<std::uint64_t>(delay), -1});
      list.push_back({static_cast<std::uint64_t>(std::max<std::int64_t>(length, 0)),
                      track.firstPts - track.firstDts});
    } else {
      // Media time 0 is the first decode time, so a first decode time of -1024 puts output time 0
      // at media time 1024. A negative delay takes the part before 0 off the length.
      list.push_back({static_cast<std::uint64_t>(std::max<std::int64_t>(length + delay, 0)),
                      -std::min<std::int64_t>(track.firstDts, 0)});
    }
    endAt(list, wanted);
    return list;
  }

  // Output times where a stretch begins, with the shift that applies from
  // there; the samples end with the last one.
  const std::int64_t lastShift = track.shifts.back().shift;
  const std::int64_t start = std::max<std::int64_t>(track.firstPts, 0);
  // `endPts` is a media time; taking off the last shift gives the output time.
  const std::int64_t stop = track.endPts - lastShift;
  struct Stretch {
    std::int64_t from;
    std::int64_t shift;
  };
  std::vector<Stretch> stretches{{start, 0}};
  for (const auto& s : track.shifts) {
    // Of the shifts at or before the start the last one wins, which relies on their being in time
    // order.
    if (s.at <= start) {
      stretches.back().shift = s.shift;
    } else if (s.at < stop) {
      stretches.push_back({s.at, s.shift});
    }
  }
  const std::int64_t delay = toMovie(start, AV_ROUND_DOWN);
  if (delay > 0) list.push_back({static_cast<std::uint64_t>(delay), -1});
  std::int64_t from = delay;
  for (std::size_t i = 0; i < stretches.size(); ++i) {
    const bool last = i + 1 == stretches.size();
    const std::int64_t to =
        last ? toMovie(stop, AV_ROUND_UP) : toMovie(stretches[i + 1].from, AV_ROUND_NEAR_INF);
    // A stretch that rounds to nothing is skipped. Since `from` is the previous rounded end,
    // rounding errors do not add up across edits.
    if (to <= from) continue;
    // A stretch from 3000 with a shift of 500 and a first decode time of -1000 starts at media
    // time 4500.
    list.push_back({static_cast<std::uint64_t>(to - from),
                    stretches[i].from + stretches[i].shift - track.firstDts});
    from = to;
  }
  endAt(list, wanted);
  return list;
}

}  // namespace corvana::media::mp4
