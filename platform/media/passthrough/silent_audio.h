#pragma once
// Internal to the platform layer: compressed silence that can stand in a
// copied audio track where no source has sound.

#include "platform/media/ffmpeg/ffmpeg.h"

namespace corvana::media {

// One packet that decodes to a frame of silence in a stream with these
// parameters, lasting `frameSamples` (at the codec's own clock) where the
// codec lets a packet's length vary, without changing the stream's sample
// description. AAC-LC (raw, or with an ADTS header where the stream states
// no configuration) and Opus of one or two channels qualify; for anything
// else, or when no encoder is at hand, the result is null and the caller
// leaves a gap in the timestamps instead.
ff::Packet makeSilentAudioPacket(const AVCodecParameters& parameters, int frameSamples);

}  // namespace corvana::media
