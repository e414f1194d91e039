/*
 * Delivered segments wait in a map keyed by index, beside a running count of the bytes they hold
 * in memory. One condition variable wakes the writer to look again for its index or a failure.
 */
#include "platform/render_engine/output/segment_handover.h"

namespace corvana::media::engine {

std::optional<std::int64_t> SegmentHandover::nextSegment() {
  std::lock_guard lock(mutex_);
  if (closed_ || failure_ || next_ >= end_) return std::nullopt;
  return next_++;
}

Status SegmentHandover::deliver(std::int64_t index, EncodedSegment segment) {
  std::unique_lock lock(mutex_);
  if (closed_ || failure_) return Error{ErrorKind::writeFailed, "the render was stopped"};
  const std::size_t bytes = segment.bytesInMemory();
  // The segment the writer waits for is kept even past the bound, since it is about to be taken.
  // Otherwise, with a bound of 100 bytes and 80 waiting, one of 20 stays and one of 30 is spilled.
  const bool keep = index == waitingFor_ || bytesWaiting_ + bytes <= memoryBound_;
  if (keep) {
    bytesWaiting_ += bytes;
  } else {
    // Written out by the worker that made it, away from the lock.
    lock.unlock();
    CORVANA_CHECK(segment.spill());
    lock.lock();
    // The render may have ended while the lock was released for the spill, so the state is checked
    // again.
    if (closed_ || failure_) return Error{ErrorKind::writeFailed, "the render was stopped"};
  }
  waiting_.emplace(index, std::move(segment));
  delivered_.notify_all();
  return done();
}

void SegmentHandover::fail(Error error) {
  std::lock_guard lock(mutex_);
  if (!failure_) failure_ = std::move(error);
  delivered_.notify_all();
}

bool SegmentHandover::stopped() {
  std::lock_guard lock(mutex_);
  return closed_ || failure_.has_value();
}

Result<EncodedSegment> SegmentHandover::take(std::int64_t index) {
  std::unique_lock lock(mutex_);
  waitingFor_ = index;
  delivered_.wait(lock, [&] { return failure_ || waiting_.count(index) != 0; });
  // A failure wins even when the segment has been delivered.
  if (failure_) return *failure_;
  auto found = waiting_.find(index);
  EncodedSegment segment = std::move(found->second);
  waiting_.erase(found);
  bytesWaiting_ -= std::min(bytesWaiting_, segment.bytesInMemory());
  return segment;
}

void SegmentHandover::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  waiting_.clear();
  bytesWaiting_ = 0;
  delivered_.notify_all();
}

}  // namespace corvana::media::engine
