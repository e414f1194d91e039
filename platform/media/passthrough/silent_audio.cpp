#include "platform/media/passthrough/silent_audio.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>

extern "C" {
#include <libavutil/channel_layout.h>
}

#include "platform/media/ffmpeg/ffmpeg_compat.h"

namespace corvana::media {
namespace {

// The fields of an AAC AudioSpecificConfig that decide how a raw frame is
// laid out: object type, sampling frequency index, channel configuration and
// frame length.
struct AacConfig {
  int objectType = 0;
  int frequencyIndex = 0;
  int channelConfiguration = 0;
  bool shortFrames = false;

  bool operator==(const AacConfig&) const = default;
};

std::optional<AacConfig> readAacConfig(const std::uint8_t* data, int size) {
  if (data == nullptr || size < 2) return std::nullopt;
  AacConfig config;
  config.objectType = data[0] >> 3;
  config.frequencyIndex = ((data[0] & 7) << 1) | (data[1] >> 7);
  config.channelConfiguration = (data[1] >> 3) & 15;
  config.shortFrames = ((data[1] >> 2) & 1) != 0;
  // Extended object types and explicit sample rates shift every later field.
  if (config.objectType == 31 || config.frequencyIndex == 15) return std::nullopt;
  return config;
}

int channelsFor(int configuration) {
  return configuration == 7 ? 8 : configuration;
}

// A few frames of zeros through `context`, already open: the first packets
// carry the encoder's start-up, a later one is plain silence.
ff::Packet encodeSilence(AVCodecContext& context, int frameSamples) {
  ff::Frame frame(av_frame_alloc());
  ff::Packet packet(av_packet_alloc());
  if (!frame || !packet) return nullptr;
  frame->nb_samples = frameSamples;
  frame->format = context.sample_fmt;
  frame->sample_rate = context.sample_rate;
  if (av_channel_layout_copy(&frame->ch_layout, &context.ch_layout) < 0) return nullptr;
  if (av_frame_get_buffer(frame.get(), 0) < 0 ||
      av_samples_set_silence(frame->extended_data, 0, frame->nb_samples,
                             frame->ch_layout.nb_channels, context.sample_fmt) < 0) {
    return nullptr;
  }
  ff::Packet silence;
  for (int i = 0; i < 4 && !silence; ++i) {
    if (avcodec_send_frame(&context, frame.get()) < 0) return nullptr;
    while (avcodec_receive_packet(&context, packet.get()) == 0) {
      if (i >= 2) silence.reset(av_packet_clone(packet.get()));
      av_packet_unref(packet.get());
    }
  }
  if (silence) {
    silence->pts = silence->dts = AV_NOPTS_VALUE;
    silence->flags = AV_PKT_FLAG_KEY;
  }
  return silence;
}

// The configuration of a stream that carries it in each frame's ADTS header
// instead of its codec parameters (AAC in MPEG-TS): low complexity at the
// stream's rate and channel count, as the headers of such recordings state.
std::optional<AacConfig> adtsConfig(const AVCodecParameters& parameters) {
  static constexpr int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                   22050, 16000, 12000, 11025, 8000,  7350};
  const auto rate = std::find(std::begin(kRates), std::end(kRates), parameters.sample_rate);
  const int channels = parameters.ch_layout.nb_channels;
  if (rate == std::end(kRates) || channels < 1 || channels == 7 || channels > 8)
    return std::nullopt;
  if (parameters.profile != ff::kProfileUnknown && parameters.profile != ff::kProfileAacLow) {
    return std::nullopt;
  }
  return AacConfig{2, static_cast<int>(rate - std::begin(kRates)), channels == 8 ? 7 : channels,
                   false};
}

// `frame` with the 7-byte ADTS header that says `config` in front of it.
ff::Packet withAdtsHeader(const AVPacket& frame, const AacConfig& config) {
  const int length = frame.size + 7;
  if (length >= (1 << 13)) return nullptr;
  ff::Packet packet(av_packet_alloc());
  if (!packet || av_new_packet(packet.get(), length) < 0) return nullptr;
  std::uint8_t* h = packet->data;
  h[0] = 0xff;
  h[1] = 0xf1;  // MPEG-4, layer 0, no CRC
  h[2] = static_cast<std::uint8_t>(((config.objectType - 1) << 6) | (config.frequencyIndex << 2) |
                                   (config.channelConfiguration >> 2));
  h[3] = static_cast<std::uint8_t>(((config.channelConfiguration & 3) << 6) | (length >> 11));
  h[4] = static_cast<std::uint8_t>((length >> 3) & 0xff);
  h[5] = static_cast<std::uint8_t>(((length & 7) << 5) | 0x1f);  // buffer fullness: variable
  h[6] = 0xfc;                                                   // one raw data block
  std::memcpy(h + 7, frame.data, static_cast<std::size_t>(frame.size));
  packet->flags = frame.flags;
  return packet;
}

ff::Packet aacSilence(const AVCodecParameters& parameters) {
  const bool adts = parameters.extradata == nullptr || parameters.extradata_size == 0;
  const auto wanted = adts ? adtsConfig(parameters)
                           : readAacConfig(parameters.extradata, parameters.extradata_size);
  // Low complexity with a standard channel configuration and 1024-sample frames.
  if (!wanted || wanted->objectType != 2 || wanted->shortFrames ||
      wanted->channelConfiguration < 1 || wanted->channelConfiguration > 7) {
    return nullptr;
  }
  const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (encoder == nullptr) return nullptr;
  ff::CodecContext context(avcodec_alloc_context3(encoder));
  if (!context) return nullptr;
  context->sample_rate = parameters.sample_rate;
  context->sample_fmt = AV_SAMPLE_FMT_FLTP;
  context->bit_rate = 32000;
  av_channel_layout_default(&context->ch_layout, channelsFor(wanted->channelConfiguration));
  if (avcodec_open2(context.get(), encoder, nullptr) < 0) return nullptr;
  // The encoder's frames only fit the track if it describes them the same way.
  if (readAacConfig(context->extradata, context->extradata_size) != wanted) return nullptr;
  ff::Packet silence = encodeSilence(*context, context->frame_size);
  if (!silence || !adts) return silence;
  return withAdtsHeader(*silence, *wanted);
}

// Opus packets carry their own mode and length, so any encoder's packet of
// the track's channel count and frame length fits a track of one or two
// channels (mapping family 0 of its identification header). Opus always
// runs at 48 kHz.
ff::Packet opusSilence(const AVCodecParameters& parameters, int frameSamples) {
  const std::uint8_t* head = parameters.extradata;
  if (head == nullptr || parameters.extradata_size < 19 || std::memcmp(head, "OpusHead", 8) != 0 ||
      head[18] != 0 || head[9] < 1 || head[9] > 2) {
    return nullptr;
  }
  // The lengths an Opus packet can have, in ms: 2.5, 5, 10, 20, 40 and 60.
  static constexpr int kFrameSamples[] = {120, 240, 480, 960, 1920, 2880};
  if (std::find(std::begin(kFrameSamples), std::end(kFrameSamples), frameSamples) ==
      std::end(kFrameSamples)) {
    return nullptr;
  }
  const AVCodec* encoder = avcodec_find_encoder_by_name("libopus");
  if (encoder == nullptr) return nullptr;
  ff::CodecContext context(avcodec_alloc_context3(encoder));
  if (!context) return nullptr;
  context->sample_rate = 48000;
  context->sample_fmt = AV_SAMPLE_FMT_FLT;
  context->bit_rate = 16000;
  av_channel_layout_default(&context->ch_layout, head[9]);
  const std::string milliseconds = std::to_string(frameSamples / 48.0);
  ff::Dictionary options =
      ff::makeOptions({{"frame_duration", milliseconds.c_str()}, {"application", "audio"}});
  const int rc = ff::withOptions(options, [&](AVDictionary** entries) {
    return avcodec_open2(context.get(), encoder, entries);
  });
  if (rc < 0 || context->frame_size != frameSamples) return nullptr;
  return encodeSilence(*context, frameSamples);
}

}  // namespace

ff::Packet makeSilentAudioPacket(const AVCodecParameters& parameters, int frameSamples) {
  switch (parameters.codec_id) {
    case AV_CODEC_ID_AAC:
      return aacSilence(parameters);
    case AV_CODEC_ID_OPUS:
      return opusSilence(parameters, frameSamples);
    default:
      return nullptr;
  }
}

}  // namespace corvana::media
