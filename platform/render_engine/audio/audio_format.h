#pragma once

namespace corvana::media::engine {

// The render's audio: 48 kHz stereo, handled as 32-bit float.
inline constexpr int kSampleRate = 48000;
inline constexpr int kChannels = 2;
// Samples per AAC frame.
inline constexpr int kAacFrameSamples = 1024;

}  // namespace corvana::media::engine
