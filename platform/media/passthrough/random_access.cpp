/*
 * Finds the NAL units inside an HEVC packet, whether they are stored behind length fields or start
 * codes, and changes the type of each CRA unit to BLA_W_LP. The storage form comes from the
 * stream's configuration through hevcLengthSize and must match the packet, since it decides how
 * the packet is walked.
 */
#include "platform/media/passthrough/random_access.h"

#include <cstddef>
#include <vector>

namespace corvana::media {
namespace {

constexpr int kCleanRandomAccess = 21;      // CRA_NUT
constexpr int kBrokenLinkWithLeading = 16;  // BLA_W_LP: may be followed by leading pictures

int unitType(std::uint8_t firstHeaderByte) {
  return (firstHeaderByte >> 1) & 0x3f;
}

// Where each NAL unit's header begins in `data`.
std::vector<std::size_t> unitStarts(const std::uint8_t* data, std::size_t size, int lengthSize) {
  std::vector<std::size_t> starts;
  if (lengthSize > 0) {
    const auto width = static_cast<std::size_t>(lengthSize);
    for (std::size_t at = 0; at + width < size;) {
      std::size_t length = 0;
      for (std::size_t i = 0; i < width; ++i) length = (length << 8) | data[at + i];
      // A zero length or one that runs past the packet ends the walk, and the units found so far
      // are kept.
      if (length == 0 || length > size - at - width) break;
      starts.push_back(at + width);
      at += width + length;
    }
    return starts;
  }
  for (std::size_t at = 0; at + 3 < size; ++at) {
    if (data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 1) {
      starts.push_back(at + 3);
      at += 2;
    }
  }
  return starts;
}

}  // namespace

int hevcLengthSize(const AVCodecParameters& parameters) {
  const std::uint8_t* extra = parameters.extradata;
  // An MPEG-4 decoder configuration record starts with its version, 1;
  // start codes start with zeros.
  if (extra == nullptr || parameters.extradata_size < 23 || extra[0] != 1) return 0;
  return (extra[21] & 3) + 1;
}

bool markCleanRandomAccessAsBrokenLink(AVPacket& packet, int lengthSize) {
  if (packet.data == nullptr || packet.size <= 0) return false;
  const auto starts = unitStarts(packet.data, static_cast<std::size_t>(packet.size), lengthSize);
  bool found = false;
  for (std::size_t at : starts) found = found || unitType(packet.data[at]) == kCleanRandomAccess;
  // The search comes first so that a packet without a CRA unit is never copied. Making the packet
  // writable can move its data, which is why units are kept as offsets.
  if (!found || av_packet_make_writable(&packet) < 0) return false;
  for (std::size_t at : starts) {
    std::uint8_t& header = packet.data[at];
    if (unitType(header) != kCleanRandomAccess) continue;
    // Replaces only the six type bits: 0x2a (type 21) becomes 0x20 (type 16).
    header = static_cast<std::uint8_t>((header & 0x81) | (kBrokenLinkWithLeading << 1));
  }
  return true;
}

}  // namespace corvana::media
