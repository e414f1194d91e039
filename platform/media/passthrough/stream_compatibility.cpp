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
      // The version check keeps extradata that begins with a start code, whose first byte is 0,
      // from being read as avcC.
      return p.extradata_size > 1 && data[0] == 1 ? data[1] : ff::kProfileUnknown;
    case AV_CODEC_ID_HEVC:  // hvcC: version, profile space/tier/idc
      // The mask drops the profile space and tier bits, so 0x21 gives profile 1.
      return p.extradata_size > 1 && data[0] == 1 ? (data[1] & 0x1f) : ff::kProfileUnknown;
    case AV_CODEC_ID_AAC:  // AudioSpecificConfig: object type in the first five bits
      // FFmpeg numbers AAC profiles one below the object type: a first byte of 0x12 holds object
      // type 2 and gives 1, which is low complexity.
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
  // The codecs this tool copies into MPEG-4 files: the ones that have a
  // sample entry players look for. The list is ours rather than the muxer's
  // answer, which grows with the library (newer ones take uncompressed PCM,
  // which few players read from an MPEG-4 file), so that a copy is made or
  // refused the same way whichever version is installed.
  static constexpr AVCodecID kCarried[] = {
      AV_CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_MPEG2VIDEO,
      AV_CODEC_ID_MJPEG,      AV_CODEC_ID_MPEG4,
      AV_CODEC_ID_H264,       AV_CODEC_ID_PNG,
      AV_CODEC_ID_VC1,        AV_CODEC_ID_JPEG2000,
      AV_CODEC_ID_DIRAC,      AV_CODEC_ID_TSCC2,
      AV_CODEC_ID_VP9,        AV_CODEC_ID_HEVC,
      AV_CODEC_ID_AV1,        AV_CODEC_ID_MP2,
      AV_CODEC_ID_MP3,        AV_CODEC_ID_AAC,
      AV_CODEC_ID_AC3,        AV_CODEC_ID_DTS,
      AV_CODEC_ID_VORBIS,     AV_CODEC_ID_FLAC,
      AV_CODEC_ID_ALAC,       AV_CODEC_ID_QCELP,
      AV_CODEC_ID_EAC3,       AV_CODEC_ID_TRUEHD,
      AV_CODEC_ID_MP4ALS,     AV_CODEC_ID_OPUS,
      AV_CODEC_ID_EVRC,       AV_CODEC_ID_MPEGH_3D_AUDIO,
  };
  for (const AVCodecID carried : kCarried) {
    if (codec == carried) return true;
  }
  return false;
}

std::string describeMismatch(const AVCodecParameters& first, const AVCodecParameters& later) {
  // The codec has to be compared first, because profile numbers and extradata only have a meaning
  // within one codec.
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
  // A negative format means unknown and matches anything. For sound this field holds the sample
  // format, which is not compared.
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
  // Comparing sizes first means memcmp reads the same number of bytes from both, and empty
  // extradata, whose pointer may be null, never reaches it. This also catches differences that the
  // checks above do not name.
  if (first.extradata_size != later.extradata_size ||
      (first.extradata_size > 0 &&
       std::memcmp(first.extradata, later.extradata,
                   static_cast<std::size_t>(first.extradata_size)) != 0)) {
    return "codec configuration (the decoder set-up stored with the track) differs";
  }
  return {};
}

}  // namespace corvana::media
