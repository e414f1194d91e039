#include "platform/media/ffmpeg/dolby_vision.h"

#include "platform/media/ffmpeg/ffmpeg_compat.h"

extern "C" {
#include <libavutil/dovi_meta.h>
}

namespace corvana::media::ff {

std::optional<DolbyVisionConfig> dolbyVisionOf(const AVStream* stream) {
  std::size_t size = 0;
  const std::uint8_t* data = streamSideData(stream, AV_PKT_DATA_DOVI_CONF, size);
  // Later versions of the library append fields; the first eight stay.
  if (data == nullptr || size < sizeof(AVDOVIDecoderConfigurationRecord)) return std::nullopt;
  const auto* record = reinterpret_cast<const AVDOVIDecoderConfigurationRecord*>(data);
  DolbyVisionConfig config;
  config.profile = record->dv_profile;
  config.level = record->dv_level;
  config.compatibility = record->dv_bl_signal_compatibility_id;
  config.baseLayer = record->bl_present_flag != 0;
  return config;
}

bool isDolbyVisionSampleEntry(std::uint32_t tag) {
  return tag == MKTAG('d', 'v', 'h', '1') || tag == MKTAG('d', 'v', 'h', 'e') ||
         tag == MKTAG('d', 'v', 'a', '1') || tag == MKTAG('d', 'v', 'a', 'v') ||
         tag == MKTAG('d', 'a', 'v', '1');
}

std::uint32_t plainSampleEntry(std::uint32_t tag) {
  switch (tag) {
    case MKTAG('d', 'v', 'h', '1'):
      return MKTAG('h', 'v', 'c', '1');
    case MKTAG('d', 'v', 'h', 'e'):
      return MKTAG('h', 'e', 'v', '1');
    case MKTAG('d', 'v', 'a', '1'):
      return MKTAG('a', 'v', 'c', '1');
    case MKTAG('d', 'v', 'a', 'v'):
      return MKTAG('a', 'v', 'c', '3');
    case MKTAG('d', 'a', 'v', '1'):
      return MKTAG('a', 'v', '0', '1');
    default:
      return tag;
  }
}

void nameDolbyVisionCodecs(AVFormatContext* input) {
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    AVCodecParameters* p = input->streams[i]->codecpar;
    // The sample entry holds the stream's av1C like an av01 one; newer
    // demuxers name the codec themselves.
    if (p->codec_type == AVMEDIA_TYPE_VIDEO && p->codec_id == AV_CODEC_ID_NONE &&
        p->codec_tag == MKTAG('d', 'a', 'v', '1')) {
      p->codec_id = AV_CODEC_ID_AV1;
    }
  }
}

Status checkDolbyVisionBaseLayer(const AVStream* stream, const std::string& what) {
  const std::optional<DolbyVisionConfig> config = dolbyVisionOf(stream);
  if (!config) return done();
  // Profile 7's base layer is the HDR10 of a Blu-ray disc.
  const int id = config->compatibility;
  if (config->baseLayer && (id == 1 || id == 2 || id == 4 || id == 6)) return done();
  // Decoded as it is, such a picture shows green skies and purple faces.
  const std::string profile = "Dolby Vision profile " + std::to_string(config->profile);
  return Error{ErrorKind::unsupported,
               what + " is " + profile +
                   (config->baseLayer ? ", whose pictures are in Dolby's own colour space"
                                      : " without a base layer") +
                   ": only a Dolby Vision decoder can show it (it has no HDR10, HLG or SDR "
                   "picture)"};
}

}  // namespace corvana::media::ff
