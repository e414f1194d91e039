#pragma once

#include <cstddef>
#include <vector>

#include "platform/media/model/media_time.h"
#include "render/decoded_project.h"

namespace corvana::render {

inline constexpr double kMinimumSourceLength = 0.05;  // seconds of source per clip
inline constexpr double kMinimumSpeed = 0.1;
inline constexpr double kMaximumSpeed = 8.0;

// Where each clip sits on the output timeline, in seconds.
struct TimelinePlan {
  std::vector<double> durations;  // per clip, after its speed
  std::vector<double> starts;     // per clip
  double overlap = 0;             // the dissolve between neighbours; 0 without one
  double totalDuration = 0;       // the end of the last clip
  int trackCount = 1;             // video tracks: 2 for a dissolve, else 1
};

// The clip's playback rate: 1 when absent, else limited to [0.1, 8].
double effectiveSpeed(const ClipSpec& clip);
// Seconds of source the clip takes: its duration, at least 0.05.
double sourceLength(const ClipSpec& clip);
// Where the clip's material begins in its source: its start, at least 0.
double sourceStart(const ClipSpec& clip);

// Plans the clips in order. `overlap` is the dissolve length, 0 without a
// dissolve; a positive overlap is a dissolve and gives two video tracks.
// Whatever the values, there is one start and one duration per clip, every
// start is at least 0 and every duration at least 0.05 / 8 = 0.00625 s.
TimelinePlan planTimeline(const std::vector<ClipSpec>& clips, double overlap);

// What placing clip `index` of the plan needs, as media times at timescale 600.
struct ClipTiming {
  double speed = 1;                 // effectiveSpeed
  media::TimeRange sourceRange;     // taken from the clip's file
  media::MediaTime scaledDuration;  // the source range's length after the speed
  media::MediaTime insertionTime;   // the clip's start on the output timeline
  std::size_t track = 0;            // index of its video track
};
ClipTiming clipTiming(const ClipSpec& clip, const TimelinePlan& plan, std::size_t index);

}  // namespace corvana::render
