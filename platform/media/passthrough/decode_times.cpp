/*
 * Queues packets and gives those with a presentation time a decode time from the sorted
 * presentation times, less a reorder delay measured once, at the first packet handed out.
 */
#include "platform/media/passthrough/decode_times.h"

#include <algorithm>

namespace corvana::media {

void DecodeTimes::push(ff::Packet packet) {
  if (packet->pts != AV_NOPTS_VALUE) earliest_.push(packet->pts);
  ahead_.push_back(std::move(packet));
}

ff::Packet DecodeTimes::pop() {
  if (ahead_.empty() || (!finished_ && ahead_.size() < kLookahead)) return nullptr;
  if (!delayKnown_) {
    // The delay is the furthest any frame of the first stretch is shown
    // before its turn in decode order; later frames reorder the same way.
    std::vector<std::int64_t> sorted;
    for (const auto& p : ahead_) {
      if (p->pts != AV_NOPTS_VALUE) sorted.push_back(p->pts);
    }
    std::sort(sorted.begin(), sorted.end());
    std::size_t i = 0;
    // For times 0, 3, 1, 2 the sorted list is 0, 1, 2, 3; the largest difference, 2 - 1, makes the
    // delay 1 and the decode times -1, 0, 1, 2.
    for (const auto& p : ahead_) {
      if (p->pts == AV_NOPTS_VALUE) continue;
      delay_ = std::max(delay_, sorted[i++] - p->pts);
    }
    delayKnown_ = true;
  }
  ff::Packet packet = std::move(ahead_.front());
  ahead_.pop_front();
  if (packet->pts != AV_NOPTS_VALUE && !earliest_.empty()) {
    std::int64_t dts = earliest_.top() - delay_;
    earliest_.pop();
    // Duplicate presentation times would give equal decode times, so the second moves one tick on:
    // 5, 5 becomes 5, 6.
    if (emitted_ && dts <= last_) dts = last_ + 1;
    packet->dts = dts;
  } else if (packet->dts == AV_NOPTS_VALUE) {
    packet->dts = emitted_ ? last_ + 1 : 0;
  }
  last_ = packet->dts;
  emitted_ = true;
  return packet;
}

void DecodeTimes::clear() {
  ahead_.clear();
  earliest_ = {};
  delay_ = 0;
  delayKnown_ = false;
  finished_ = false;
  emitted_ = false;
  last_ = 0;
}

}  // namespace corvana::media
