#pragma once
// Internal to the platform layer: owning handles for the muxing side of
// libavformat, next to the demuxing ones in ffmpeg.h.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/media/ffmpeg/ffmpeg.h"

namespace corvana::media::ff {

struct OutputDeleter {
  void operator()(AVFormatContext* c) const { avformat_free_context(c); }
};
struct IOContextDeleter {
  void operator()(AVIOContext* io) const;
};
// A dynamic (memory) buffer I/O context whose bytes were never taken.
struct DynamicBufferDeleter {
  void operator()(AVIOContext* io) const;
};
struct CodecParametersDeleter {
  void operator()(AVCodecParameters* p) const { avcodec_parameters_free(&p); }
};

using Output = std::unique_ptr<AVFormatContext, OutputDeleter>;
using IOContext = std::unique_ptr<AVIOContext, IOContextDeleter>;
using CodecParameters = std::unique_ptr<AVCodecParameters, CodecParametersDeleter>;
using DynamicBuffer = std::unique_ptr<AVIOContext, DynamicBufferDeleter>;

// A write-and-seek I/O context over an open file descriptor, which stays
// owned by the caller. Null when it cannot be allocated.
IOContext openFileDescriptorWriter(int fd);

// A write context that collects its bytes in memory; null when it cannot be
// allocated.
DynamicBuffer openDynamicBuffer();
// Everything written to `buffer`, which is closed.
std::vector<std::uint8_t> takeDynamicBuffer(DynamicBuffer buffer);

// A copy of `source`, or null when it cannot be allocated.
CodecParameters copyCodecParameters(const AVCodecParameters* source);

}  // namespace corvana::media::ff
