#pragma once
// Internal to the platform layer: presentation times for a video stream whose
// container times its packets in decode order only (AVI does), so that its
// packets can go into an MPEG-4 file, which needs both.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>

#include "platform/media/ffmpeg/ffmpeg.h"

namespace corvana::media {

// MPEG-style reordering (MPEG-4 Part 2, MPEG-1 and 2 video): a B-frame is
// shown as soon as it is decoded, and the demuxer gives it that time; a
// reference frame (I or P) waits, without a time of its own, until the next
// reference frame is decoded, and is shown at that frame's decode time, or
// one frame after the last packet at the end of the stream. Packets go in in
// decode order and come out in the same order with both times.
// A packed stream's placeholders (pictures that are not coded, standing in
// for a B-picture carried in the packet before) are shown at their decode
// times and are neither reference nor key frames.
class PresentationTimes {
 public:
  using Placeholder = std::function<bool(const AVPacket&)>;

  explicit PresentationTimes(Placeholder placeholder = nullptr)
      : placeholder_(std::move(placeholder)) {}

  // A reference frame whose successor does not come within this many
  // packets is shown one frame after it is decoded.
  static constexpr std::size_t kLookahead = 64;

  // Takes the next packet in decode order.
  void push(ff::Packet packet);
  // No packet follows those pushed (the end of the stream).
  void finish() { finished_ = true; }
  // The next packet with its presentation time; null when more must be
  // pushed first, or, after finish(), when none is left.
  ff::Packet pop();
  // Forgets everything, as after a seek.
  void clear();

 private:
  struct Waiting {
    ff::Packet packet;
    bool reference = false;  // untimed and not a placeholder
  };

  Placeholder placeholder_;
  std::deque<Waiting> ahead_;
  bool finished_ = false;
};

}  // namespace corvana::media
