#include "platform/media/passthrough/presentation_times.h"

#include <algorithm>

namespace corvana::media {

void PresentationTimes::push(ff::Packet packet) {
  const bool untimed = packet->pts == AV_NOPTS_VALUE && packet->dts != AV_NOPTS_VALUE;
  if (untimed && placeholder_ && placeholder_(*packet)) {
    packet->pts = packet->dts;
    // Some writers mark the placeholder after a key frame as one too; a copy
    // that started there would lack the picture it stands for.
    packet->flags &= ~AV_PKT_FLAG_KEY;
  }
  const bool reference = packet->pts == AV_NOPTS_VALUE && packet->dts != AV_NOPTS_VALUE;
  ahead_.push_back({std::move(packet), reference});
}

ff::Packet PresentationTimes::pop() {
  if (ahead_.empty()) return nullptr;
  if (ahead_.front().reference) {
    AVPacket& front = *ahead_.front().packet;
    // The next reference frame decides when this one is shown.
    const auto next = std::find_if(ahead_.begin() + 1, ahead_.end(),
                                   [](const Waiting& w) { return w.reference; });
    if (next != ahead_.end()) {
      front.pts = next->packet->dts;
    } else if (finished_) {
      // The last reference frame is shown after every frame decoded after it.
      const AVPacket& last = *ahead_.back().packet;
      front.pts = last.dts + std::max<std::int64_t>(last.duration, 1);
    } else if (ahead_.size() < kLookahead) {
      return nullptr;
    } else {
      front.pts = front.dts + std::max<std::int64_t>(front.duration, 1);
    }
  }
  ff::Packet packet = std::move(ahead_.front().packet);
  ahead_.pop_front();
  return packet;
}

void PresentationTimes::clear() {
  ahead_.clear();
  finished_ = false;
}

}  // namespace corvana::media
