#pragma once
// Internal to the platform layer: presentation times for H.264 in a
// container that times its packets in decode order only (AVI), worked out
// from the pictures' own order counts, so that the packets can go into an
// MPEG-4 file, which needs both times.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "platform/media/ffmpeg/ffmpeg.h"

namespace corvana::media {

// The pictures between two resets of the order count (an IDR picture) are
// shown in the order of their counts. The k-th picture so shown takes the
// k-th of their decode times, moved later by the stream's reorder delay so
// that no picture is shown before it is decoded, as a decoder shows them.
// Reordering never reaches further than kLookahead packets (H.264 allows
// 16), so that many are read ahead. Packets go in in decode order and come
// out in the same order with both times.
class PictureOrderTimes {
 public:
  static constexpr std::size_t kLookahead = 32;

  // For the stream `parameters` describe (their decoder configuration may
  // hold the parameter sets); null when the library has no H.264 parser.
  static std::unique_ptr<PictureOrderTimes> make(const AVCodecParameters& parameters);

  void push(ff::Packet packet);
  void finish() { finished_ = true; }
  // The next packet with its presentation time; null when more must be
  // pushed first, or, after finish(), when none is left.
  ff::Packet pop();
  // Forgets everything, as after a seek.
  void clear();

 private:
  PictureOrderTimes(ff::Parser parser, ff::CodecContext context);

  struct Picture {
    ff::Packet packet;
    int order = 0;  // the picture's order count
    std::uint64_t group = 0;
  };
  // The decode times and order counts of the pictures of one group read so far.
  struct Group {
    std::vector<std::int64_t> decodeTimes;
    std::vector<int> orders;
  };

  int orderOf(const AVPacket& packet);

  ff::Parser parser_;
  ff::CodecContext context_;
  std::deque<Picture> ahead_;
  std::map<std::uint64_t, Group> groups_;
  std::uint64_t group_ = 0;
  bool started_ = false;
  int highestOrder_ = 0;
  // The delay in pictures, found from the first packets.
  std::int64_t delay_ = 0;
  bool delayKnown_ = false;
  bool finished_ = false;
};

}  // namespace corvana::media
