#pragma once

#include <cstddef>

#include "platform/base/result.h"
#include "platform/media/model/composition.h"
#include "platform/render_engine/decode/stream_decoder.h"

namespace corvana::media::engine {

// What one composition video track shows as output time moves forward: each
// segment maps output time to its source's time through its own durations,
// and the picture shown is the latest source frame at or before that time
// (plus 1 ms). Before the source's first frame that first frame shows; past
// its last frame, and in an empty segment, nothing does.
class TrackVideoReader {
 public:
  // `decodeThreads`: each decoder's thread count (0: the library's choice).
  explicit TrackVideoReader(const CompositionTrack& track, int decodeThreads = 0)
      : track_(track), decodeThreads_(decodeThreads) {}

  // What the track shows at one time: a frame and the segment it comes
  // from, or nothing (both null).
  struct Shown {
    const AVFrame* frame = nullptr;
    const CompositionSegment* segment = nullptr;
  };

  // What the track shows at output time `t`. Times must not go backwards
  // from one call to the next. Fails when a source cannot be read.
  Result<Shown> frameAt(MediaTime t);

 private:
  Status enter(const CompositionSegment& segment, double sourceStart, double sourceTime);
  Status advance(double target);

  const CompositionTrack& track_;
  int decodeThreads_ = 0;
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
