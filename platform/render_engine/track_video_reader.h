#pragma once

#include <cstddef>
#include <string>

#include "platform/media/model/composition.h"
#include "platform/render_engine/stream_decoder.h"

namespace corvana::media::engine {

// What one composition video track shows as output time moves forward: each
// segment maps output time to its source's time through its own durations,
// and the picture shown is the latest source frame at or before that time
// (plus 1 ms). Before the source's first frame that first frame shows; past
// its last frame, and in an empty segment, nothing does.
class TrackVideoReader {
 public:
  explicit TrackVideoReader(const CompositionTrack& track) : track_(track) {}

  // The frame at output time `t`, or null when the track shows nothing
  // there; `segment` receives the segment it comes from. Times must not go
  // backwards from one call to the next. False on a read failure.
  bool frameAt(MediaTime t, const AVFrame*& frame, const CompositionSegment*& segment,
               std::string& error);

 private:
  bool enter(const CompositionSegment& segment, double sourceStart, std::string& error);
  bool advance(double target, std::string& error);

  const CompositionTrack& track_;
  std::size_t segmentIndex_ = 0;
  const CompositionSegment* entered_ = nullptr;
  StreamDecoder decoder_;
  ff::Frame current_ = ff::makeFrame();
  ff::Frame pending_ = ff::makeFrame();
  bool hasCurrent_ = false;
  bool hasPending_ = false;
  bool ended_ = false;
  double currentTime_ = 0;
  double currentDuration_ = 0;
  double pendingTime_ = 0;
};

}  // namespace corvana::media::engine
