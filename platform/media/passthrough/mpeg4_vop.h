#pragma once
// Internal to the platform layer: what a copy needs to know of an MPEG-4
// Part 2 picture's header without decoding it.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/media/ffmpeg/ffmpeg.h"

namespace corvana::media {

// Tells the placeholder packets of a "packed" MPEG-4 Part 2 stream (DivX,
// Xvid): a packet holding both a reference picture and the B-picture shown
// before it is followed by a picture that is not coded (vop_coded = 0),
// standing in for that B-picture in the container's timing. Reading a
// picture's header needs the size of its time field, from the stream's
// video object layer header (in the decoder configuration or in a packet).
class Mpeg4Vops {
 public:
  explicit Mpeg4Vops(const AVCodecParameters& parameters);

  // Whether `packet` holds only a picture that is not coded; false when it
  // cannot tell.
  bool notCoded(const AVPacket& packet);

 private:
  void learnLayer(const std::uint8_t* data, std::size_t size);

  std::optional<int> timeBits_;  // of vop_time_increment
};

}  // namespace corvana::media
