#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "platform/base/result.h"
#include "platform/render_engine/output/encoded_segment.h"
#include "platform/render_engine/output/segments.h"

namespace corvana::media::engine {

// Where the segment workers meet the writer. Workers ask for the next
// segment to make (segments are handed out in order, each once) and deliver
// it whole when encoded, in whatever order they finish; the writer takes
// them in order, waiting for the next one. A delivered segment that the
// writer is not waiting for yet stays in memory while all such segments
// hold at most `memoryBound` bytes, and goes to a temporary file beyond it,
// so a slow segment never makes the others pile up in memory.
//
// Shared by the workers' threads and the writer's; everything below is
// guarded by one mutex. A failure on either side ends it for all: a
// worker's failure is what the writer's `take` returns, and once the writer
// leaves (`close`), workers get no more segments and deliveries fail.
class SegmentHandover {
 public:
  SegmentHandover(FrameSpan segments, std::size_t memoryBound)
      : next_(segments.begin), end_(segments.end), memoryBound_(memoryBound) {}

  // The next segment to make, or nothing when all are given out or the
  // render is over.
  std::optional<std::int64_t> nextSegment();
  Status deliver(std::int64_t index, EncodedSegment segment);
  // Ends the hand-over with a worker's failure (the first one is kept).
  void fail(Error error);
  // Whether the render is over for the workers (a failure, or the writer
  // left): a worker stops drawing at once.
  bool stopped();

  // Segment `index`, once delivered; the failure that ended the hand-over
  // instead, if one did.
  Result<EncodedSegment> take(std::int64_t index);
  // The writer is leaving: nothing more is handed out or taken.
  void close();

 private:
  std::mutex mutex_;
  std::condition_variable delivered_;
  std::int64_t next_;
  std::int64_t end_;
  std::int64_t waitingFor_ = -1;
  std::size_t memoryBound_;
  std::size_t bytesWaiting_ = 0;
  std::map<std::int64_t, EncodedSegment> waiting_;
  std::optional<Error> failure_;
  bool closed_ = false;
};

}  // namespace corvana::media::engine
