#pragma once
// Internal to the platform layer: the changes a copied HEVC picture needs
// when it starts a stretch of the output somewhere other than at its start.

#include <cstdint>

#include "platform/base/result.h"
#include "platform/media/ffmpeg/ffmpeg.h"

namespace corvana::media {

// How an HEVC stream stores its NAL units, from its decoder configuration:
// the size of each unit's length field (1 to 4) in MPEG-4 style samples, or
// 0 for start codes (Annex B).
int hevcLengthSize(const AVCodecParameters& parameters);

// A clean random access (CRA) picture opens a stream cleanly only at the
// stream's start: further on, a decoder counts its picture order on from
// the pictures before it and decodes the leading pictures that refer to
// pictures before it, which a join puts from another file or a cut leaves
// out. Marked as a broken link access (BLA) instead, it starts afresh and
// those leading pictures are skipped, as they are at the start of its
// source. Rewrites every CRA unit of `packet` in place (the packet is made
// writable first); false when the packet holds none or cannot be changed.
bool markCleanRandomAccessAsBrokenLink(AVPacket& packet, int lengthSize);

}  // namespace corvana::media
