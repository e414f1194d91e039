#pragma once
// Internal to the platform layer: what a decoded picture says about its
// dynamic range.

#include "platform/media/colour/hdr_tone_map.h"
#include "platform/media/ffmpeg/ffmpeg.h"

namespace corvana::media::ff {

// The frame's transfer (HLG or PQ, else none), primaries (for standard
// range too: BT.2020 or P3 there need gamut mapping) and, for PQ, the
// peak from its mastering display and content light level metadata. Phone
// recordings in Dolby Vision profile 8.4 carry an HLG picture tagged as
// such, so they are HLG here.
HdrSignal hdrSignalOf(const AVFrame& frame);

}  // namespace corvana::media::ff
