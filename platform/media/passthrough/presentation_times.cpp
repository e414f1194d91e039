#include "platform/media/passthrough/presentation_times.h"

#include <algorithm>

namespace corvana::media {

void PresentationTimes::push(ff::Packet packet) {
  ahead_.push_back(std::move(packet));
}

ff::Packet PresentationTimes::pop() {
  if (ahead_.empty()) return nullptr;
  AVPacket& front = *ahead_.front();
  if (front.pts == AV_NOPTS_VALUE && front.dts != AV_NOPTS_VALUE) {
    // The next reference frame decides when this one is shown.
    const auto next = std::find_if(ahead_.begin() + 1, ahead_.end(),
                                   [](const ff::Packet& p) { return p->pts == AV_NOPTS_VALUE; });
    if (next != ahead_.end() && (*next)->dts != AV_NOPTS_VALUE) {
      front.pts = (*next)->dts;
    } else if (finished_) {
      // The last reference frame is shown after every frame decoded after it.
      const AVPacket& last = *ahead_.back();
      front.pts = last.dts + std::max<std::int64_t>(last.duration, 1);
    } else if (ahead_.size() < kLookahead) {
      return nullptr;
    } else {
      front.pts = front.dts + std::max<std::int64_t>(front.duration, 1);
    }
  }
  ff::Packet packet = std::move(ahead_.front());
  ahead_.pop_front();
  return packet;
}

void PresentationTimes::clear() {
  ahead_.clear();
  finished_ = false;
}

}  // namespace corvana::media
