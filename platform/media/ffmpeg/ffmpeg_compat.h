#pragma once
// Internal to the platform layer: the few FFmpeg calls whose form differs
// between the versions we build against. FFmpeg 5.1 (Debian 12) is the one
// tested; 6.1 (Ubuntu 24.04) deprecates and 7.x (Debian 13) removes the stream
// side-data calls, the frame's packet duration and the FF_PROFILE_ names,
// 7.x hands the output callback a const buffer, and codec parameters carry
// the stream's side data from 6.1 on. Each helper picks its form by
// the library's own version number, so call sites stay the same everywhere.

#include <cstddef>
#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

namespace corvana::media::ff {

// Stream side data lives in the codec parameters from libavcodec 60.30.
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(60, 30, 100)
#define CORVANA_SIDE_DATA_IN_CODEC_PARAMETERS 1
#else
#define CORVANA_SIDE_DATA_IN_CODEC_PARAMETERS 0
#endif

// The stream's side data of one type, or null; `size` receives its length.
inline const std::uint8_t* streamSideData(const AVStream* stream, AVPacketSideDataType type,
                                          std::size_t& size) {
#if CORVANA_SIDE_DATA_IN_CODEC_PARAMETERS
  const AVPacketSideData* data = av_packet_side_data_get(
      stream->codecpar->coded_side_data, stream->codecpar->nb_coded_side_data, type);
  size = data != nullptr ? data->size : 0;
  return data != nullptr ? data->data : nullptr;
#else
  return av_stream_get_side_data(stream, type, &size);
#endif
}

// Adds zeroed side data of `size` bytes to an output stream; null when out of memory.
inline std::uint8_t* newStreamSideData(AVStream* stream, AVPacketSideDataType type,
                                       std::size_t size) {
#if CORVANA_SIDE_DATA_IN_CODEC_PARAMETERS
  AVPacketSideData* data = av_packet_side_data_new(
      &stream->codecpar->coded_side_data, &stream->codecpar->nb_coded_side_data, type, size, 0);
  return data != nullptr ? data->data : nullptr;
#else
  return av_stream_new_side_data(stream, type, size);
#endif
}

// Hands `data` (from av_malloc) to an output stream as side data; on success
// the stream owns it.
inline bool addStreamSideData(AVStream* stream, AVPacketSideDataType type, std::uint8_t* data,
                              std::size_t size) {
#if CORVANA_SIDE_DATA_IN_CODEC_PARAMETERS
  return av_packet_side_data_add(&stream->codecpar->coded_side_data,
                                 &stream->codecpar->nb_coded_side_data, type, data, size,
                                 0) != nullptr;
#else
  return av_stream_add_side_data(stream, type, data, size) >= 0;
#endif
}

// Empties the side data that copied codec parameters brought with them. From
// libavcodec 60.30 the parameters hold the stream's side data (orientation,
// Dolby Vision, light levels), so a copy of one input's parameters carries
// that input's; before, the copy had none. A copied stream then holds what
// the copy sets itself, and nothing a source happened to have.
inline void dropCopiedSideData(AVCodecParameters* parameters) {
#if CORVANA_SIDE_DATA_IN_CODEC_PARAMETERS
  av_packet_side_data_free(&parameters->coded_side_data, &parameters->nb_coded_side_data);
#else
  (void)parameters;
#endif
}

// How long a decoded frame shows, in stream ticks (0 when unknown).
inline std::int64_t frameDuration(const AVFrame& frame) {
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(57, 30, 100)
  return frame.duration;
#else
  return frame.pkt_duration;
#endif
}

// Profile values, named AV_PROFILE_* from libavcodec 60.26.
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(60, 26, 100)
inline constexpr int kProfileUnknown = AV_PROFILE_UNKNOWN;
inline constexpr int kProfileAacLow = AV_PROFILE_AAC_LOW;
inline constexpr int kProfileH264High = AV_PROFILE_H264_HIGH;
#else
inline constexpr int kProfileUnknown = FF_PROFILE_UNKNOWN;
inline constexpr int kProfileAacLow = FF_PROFILE_AAC_LOW;
inline constexpr int kProfileH264High = FF_PROFILE_H264_HIGH;
#endif

// The bytes an AVIOContext hands its write callback: const from libavformat 61.
#if LIBAVFORMAT_VERSION_MAJOR >= 61
using WrittenBytes = const std::uint8_t*;
#else
using WrittenBytes = std::uint8_t*;
#endif

}  // namespace corvana::media::ff
