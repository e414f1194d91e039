#pragma once
// Internal to the platform layer: whether compressed streams can be copied
// into an MPEG-4 track as they are.

#include <string>

#include "platform/media/ffmpeg/ffmpeg.h"

namespace corvana::media {

// Whether the copies put the codec into an MPEG-4 file without re-encoding:
// the muxer must take it, and uncompressed PCM never goes in.
bool mpeg4CanCarry(AVCodecID codec);

// What keeps a stream with `later` parameters from continuing a track that
// began with `first` (for example "frame size 320x240 vs 160x120"), or empty
// when one sample description serves both. Time bases may differ.
std::string describeMismatch(const AVCodecParameters& first, const AVCodecParameters& later);

}  // namespace corvana::media
