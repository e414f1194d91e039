#pragma once
// Internal to the platform layer: decode times for a video stream whose
// container stores only presentation times (Matroska and WebM do), so that
// its packets can go into an MPEG-4 file, which needs both.

#include <cstdint>
#include <deque>
#include <functional>
#include <queue>
#include <vector>

#include "platform/media/ffmpeg/ffmpeg.h"

namespace corvana::media {

// Packets go in in decode order and come out in the same order with decode
// times: the i-th packet decodes at the i-th earliest presentation time,
// moved back by the stream's reorder delay so that no frame is shown before
// it is decoded. Reordering never reaches further than kLookahead packets
// (H.264 and HEVC allow 16), so that many are read ahead.
class DecodeTimes {
 public:
  static constexpr std::size_t kLookahead = 32;

  // Takes the next packet in decode order.
  void push(ff::Packet packet);
  // No packet follows those pushed (the end of the stream).
  void finish() { finished_ = true; }
  // The next packet with its decode time; null when more must be pushed
  // first, or, after finish(), when none is left.
  ff::Packet pop();
  // Forgets everything, as after a seek.
  void clear();

 private:
  std::deque<ff::Packet> ahead_;
  // Presentation times read and not yet handed out as decode times.
  std::priority_queue<std::int64_t, std::vector<std::int64_t>, std::greater<>> earliest_;
  std::int64_t delay_ = 0;
  bool delayKnown_ = false;
  bool finished_ = false;
  bool emitted_ = false;
  std::int64_t last_ = 0;
};

}  // namespace corvana::media
