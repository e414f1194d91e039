#include "platform/media/passthrough/silent_audio.h"

#include <optional>

extern "C" {
#include <libavutil/channel_layout.h>
}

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

}  // namespace

ff::Packet makeSilentAudioPacket(const AVCodecParameters& parameters) {
  if (parameters.codec_id != AV_CODEC_ID_AAC) return nullptr;
  const auto wanted = readAacConfig(parameters.extradata, parameters.extradata_size);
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

  ff::Frame frame(av_frame_alloc());
  ff::Packet packet(av_packet_alloc());
  if (!frame || !packet) return nullptr;
  frame->nb_samples = context->frame_size;
  frame->format = context->sample_fmt;
  frame->sample_rate = context->sample_rate;
  if (av_channel_layout_copy(&frame->ch_layout, &context->ch_layout) < 0) return nullptr;
  if (av_frame_get_buffer(frame.get(), 0) < 0 ||
      av_samples_set_silence(frame->extended_data, 0, frame->nb_samples,
                             frame->ch_layout.nb_channels, context->sample_fmt) < 0) {
    return nullptr;
  }
  // A few frames of zeros: the first packets carry the encoder's start-up,
  // a later one is plain silence.
  ff::Packet silence;
  for (int i = 0; i < 4 && !silence; ++i) {
    if (avcodec_send_frame(context.get(), frame.get()) < 0) return nullptr;
    while (avcodec_receive_packet(context.get(), packet.get()) == 0) {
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

}  // namespace corvana::media
