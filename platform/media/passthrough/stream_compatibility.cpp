#include "platform/media/passthrough/stream_compatibility.h"

#include "platform/media/ffmpeg/ffmpeg_compat.h"

#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/pixdesc.h>
}

namespace corvana::media {
namespace {

// The profile as the codec configuration states it: the demuxer does not fill
// in the profile without decoding, but the sample description carries it.
int profileOf(const AVCodecParameters& p) {
  if (p.profile != ff::kProfileUnknown) return p.profile;
  const std::uint8_t* data = p.extradata;
  if (data == nullptr) return ff::kProfileUnknown;
  switch (p.codec_id) {
    case AV_CODEC_ID_H264:  // avcC: version, profile_idc
      return p.extradata_size > 1 && data[0] == 1 ? data[1] : ff::kProfileUnknown;
    case AV_CODEC_ID_HEVC:  // hvcC: version, profile space/tier/idc
      return p.extradata_size > 1 && data[0] == 1 ? (data[1] & 0x1f) : ff::kProfileUnknown;
    case AV_CODEC_ID_AAC:  // AudioSpecificConfig: object type in the first five bits
      return p.extradata_size > 0 ? (data[0] >> 3) - 1 : ff::kProfileUnknown;
    default:
      return ff::kProfileUnknown;
  }
}

std::string profileName(AVCodecID codec, int profile) {
  const char* name = avcodec_profile_name(codec, profile);
  return name != nullptr ? name : "profile " + std::to_string(profile);
}

std::string layoutName(const AVChannelLayout& layout) {
  char buffer[128] = {};
  if (layout.order != AV_CHANNEL_ORDER_UNSPEC &&
      av_channel_layout_describe(&layout, buffer, sizeof buffer) >= 0) {
    return buffer;
  }
  return layout.nb_channels == 1 ? "1 channel" : std::to_string(layout.nb_channels) + " channels";
}

// A container that only counts the channels (MP4 without a channel layout
// box) describes the same stream as one that names them.
bool sameChannels(const AVChannelLayout& a, const AVChannelLayout& b) {
  if (a.order == AV_CHANNEL_ORDER_UNSPEC || b.order == AV_CHANNEL_ORDER_UNSPEC) {
    return a.nb_channels == b.nb_channels;
  }
  return av_channel_layout_compare(&a, &b) == 0;
}

std::string versus(const std::string& a, const std::string& b) {
  return a + " vs " + b;
}

}  // namespace

bool mpeg4CanCarry(AVCodecID codec) {
  // Uncompressed sound stays out of the copies whatever the muxer accepts:
  // newer MPEG-4 muxers store PCM (ISO/IEC 23003-5), which few players
  // read, while older ones refuse it, and a copy must come out the same
  // whichever library made it. Every PCM layout lies in one block of codec
  // numbers, up to the first ADPCM codec.
  if (codec >= AV_CODEC_ID_PCM_S16LE && codec < AV_CODEC_ID_ADPCM_IMA_QT) return false;
  const AVOutputFormat* mp4 = av_guess_format("mp4", nullptr, nullptr);
  return mp4 != nullptr && avformat_query_codec(mp4, codec, FF_COMPLIANCE_NORMAL) == 1;
}

std::string describeMismatch(const AVCodecParameters& first, const AVCodecParameters& later) {
  if (first.codec_id != later.codec_id) {
    return "codec " + versus(avcodec_get_name(first.codec_id), avcodec_get_name(later.codec_id));
  }
  const int profile = profileOf(first);
  const int laterProfile = profileOf(later);
  if (profile != laterProfile) {
    return "profile " +
           versus(profileName(first.codec_id, profile), profileName(later.codec_id, laterProfile));
  }
  if (first.width != later.width || first.height != later.height) {
    return "frame size " + versus(std::to_string(first.width) + "x" + std::to_string(first.height),
                                  std::to_string(later.width) + "x" + std::to_string(later.height));
  }
  if (first.codec_type == AVMEDIA_TYPE_VIDEO && first.format >= 0 && later.format >= 0 &&
      first.format != later.format) {
    const char* a = av_get_pix_fmt_name(static_cast<AVPixelFormat>(first.format));
    const char* b = av_get_pix_fmt_name(static_cast<AVPixelFormat>(later.format));
    return "pixel format " + versus(a ? a : "unknown", b ? b : "unknown");
  }
  if (first.sample_rate != later.sample_rate) {
    return "sample rate " +
           versus(std::to_string(first.sample_rate), std::to_string(later.sample_rate)) + " Hz";
  }
  if (!sameChannels(first.ch_layout, later.ch_layout)) {
    return "channel layout " + versus(layoutName(first.ch_layout), layoutName(later.ch_layout));
  }
  if (first.extradata_size != later.extradata_size ||
      (first.extradata_size > 0 &&
       std::memcmp(first.extradata, later.extradata,
                   static_cast<std::size_t>(first.extradata_size)) != 0)) {
    return "codec configuration (the decoder set-up stored with the track) differs";
  }
  return {};
}

}  // namespace corvana::media
