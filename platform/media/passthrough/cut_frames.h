#pragma once
// Internal to the platform layer: sound frames that state their own length
// in their headers (AC-3, E-AC-3, AAC in ADTS), and packets whose last frame
// holds less than its header says: a stream cut off in the middle of its
// last frame, which their decoders fail on. (An MPEG audio decoder reads
// such a frame without complaint.)

#include <cstddef>
#include <cstdint>

#include "platform/media/ffmpeg/ffmpeg.h"

namespace corvana::media {

// Whether the frames in `data` (one or more, back to back) of a stream of
// `parameters` end in one that is shorter than its header says. False for
// codecs whose frames state no length (AAC without ADTS headers among them:
// a stream with its configuration apart), and for data whose headers cannot
// be read, which is no evidence.
bool endsInACutFrame(const AVCodecParameters& parameters, const std::uint8_t* data,
                     std::size_t size);

}  // namespace corvana::media
