#pragma once
// Internal to the platform layer: MPEG-4 Part 2 streams written "packed"
// (DivX and Xvid in AVI), where a B-picture travels in the packet of the
// reference picture decoded before it and the next packet is a placeholder,
// a picture that is not coded. Older libavcodec decoders unpacked such
// packets themselves; newer ones discard the B-picture. The streams are
// unpacked here, losslessly, by libavcodec's mpeg4_unpack_bframes filter
// before anything decodes or stores them: the B-picture takes the
// placeholder's packet and times, so every release decodes every picture.

#include <memory>

#include "platform/base/result.h"
#include "platform/media/ffmpeg/ffmpeg.h"

extern "C" {
#include <libavcodec/bsf.h>
}

namespace corvana::media::ff {

struct BitstreamFilterDeleter {
  void operator()(AVBSFContext* c) const { av_bsf_free(&c); }
};
using BitstreamFilter = std::unique_ptr<AVBSFContext, BitstreamFilterDeleter>;

class PackedPictures {
 public:
  // An unpacker for a stream of these parameters; null for any codec but
  // MPEG-4 Part 2, whose packets need none.
  static Result<std::unique_ptr<PackedPictures>> forStream(const AVCodecParameters& parameters,
                                                           AVRational timeBase);

  // Replaces `packet`, the stream's next packet in decode order, by what it
  // carries unpacked: a packed packet by its reference picture alone, a
  // placeholder by the B-picture held back from the packet before, with the
  // placeholder's times and flags. Every other packet comes back as it was,
  // but for the packed mark in the DivX user data, which is taken out.
  Status unpack(AVPacket& packet);

  // Forgets a held B-picture, as after a seek.
  void clear();

 private:
  explicit PackedPictures(BitstreamFilter filter) : filter_(std::move(filter)) {}

  BitstreamFilter filter_;
};

}  // namespace corvana::media::ff
