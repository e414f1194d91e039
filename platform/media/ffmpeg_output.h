#pragma once
// Internal to the platform layer: owning handles for the muxing side of
// libavformat, next to the demuxing ones in ffmpeg.h.

#include <memory>

#include "platform/media/ffmpeg.h"

namespace corvana::media::ff {

struct OutputDeleter {
  void operator()(AVFormatContext* c) const { avformat_free_context(c); }
};
struct IOContextDeleter {
  void operator()(AVIOContext* io) const;
};
struct CodecParametersDeleter {
  void operator()(AVCodecParameters* p) const { avcodec_parameters_free(&p); }
};

using Output = std::unique_ptr<AVFormatContext, OutputDeleter>;
using IOContext = std::unique_ptr<AVIOContext, IOContextDeleter>;
using CodecParameters = std::unique_ptr<AVCodecParameters, CodecParametersDeleter>;

// A write-and-seek I/O context over an open file descriptor, which stays
// owned by the caller. Null when it cannot be allocated.
IOContext openFileDescriptorWriter(int fd);

// A copy of `source`, or null when it cannot be allocated.
CodecParameters copyCodecParameters(const AVCodecParameters* source);

}  // namespace corvana::media::ff
