#include "platform/media/passthrough/cut_frames.h"

#include <optional>

extern "C" {
#include <libavcodec/ac3_parser.h>
}

namespace corvana::media {
namespace {

// The length a frame's header states, in bytes, or nothing when `data`
// does not start with a header of the codec.
std::optional<std::size_t> ac3FrameSize(const std::uint8_t* data, std::size_t size) {
  std::uint8_t bitstream = 0;
  std::uint16_t length = 0;
  if (av_ac3_parse_header(data, size, &bitstream, &length) < 0 || length == 0) return std::nullopt;
  return length;
}

std::optional<std::size_t> adtsFrameSize(const std::uint8_t* data, std::size_t size) {
  // Twelve bits of sync, then the frame's length (header included) in 13
  // bits from bit 30.
  if (size < 7 || data[0] != 0xff || (data[1] & 0xf0) != 0xf0) return std::nullopt;
  const std::size_t length = (static_cast<std::size_t>(data[3] & 0x03) << 11) |
                             (static_cast<std::size_t>(data[4]) << 3) | (data[5] >> 5);
  if (length < 7) return std::nullopt;
  return length;
}

}  // namespace

bool endsInACutFrame(const AVCodecParameters& parameters, const std::uint8_t* data,
                     std::size_t size) {
  std::optional<std::size_t> (*frameSize)(const std::uint8_t*, std::size_t) = nullptr;
  switch (parameters.codec_id) {
    case AV_CODEC_ID_AC3:
    case AV_CODEC_ID_EAC3:
      frameSize = ac3FrameSize;
      break;
    case AV_CODEC_ID_AAC:
      // A stream that keeps its configuration apart has no ADTS headers.
      if (parameters.extradata != nullptr && parameters.extradata_size > 0) return false;
      frameSize = adtsFrameSize;
      break;
    default:
      return false;
  }
  // An E-AC-3 packet carries its independent and dependent frames together.
  for (std::size_t at = 0; at < size;) {
    const std::optional<std::size_t> length = frameSize(data + at, size - at);
    if (!length) return false;
    if (*length > size - at) return true;
    at += *length;
  }
  return false;
}

}  // namespace corvana::media
