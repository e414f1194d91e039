#include "platform/media/passthrough/stream_compatibility.h"

#include <gtest/gtest.h>

namespace corvana::media {
namespace {

// Which codecs the copies put into MPEG-4 is decided here, not by the
// muxer at hand: uncompressed sound in any layout stays out even where the
// muxer would store it (newer FFmpeg muxers write PCM sample entries), and
// the compressed codecs that every muxer takes go in.
TEST(StreamCompatibility, UncompressedSoundNeverGoesIntoAnMpeg4Copy) {
  for (const AVCodecID pcm :
       {AV_CODEC_ID_PCM_S16LE, AV_CODEC_ID_PCM_S16BE, AV_CODEC_ID_PCM_S24LE, AV_CODEC_ID_PCM_S32BE,
        AV_CODEC_ID_PCM_F32LE, AV_CODEC_ID_PCM_F64BE, AV_CODEC_ID_PCM_U8}) {
    EXPECT_FALSE(mpeg4CanCarry(pcm)) << avcodec_get_name(pcm);
  }
  for (const AVCodecID compressed : {AV_CODEC_ID_AAC, AV_CODEC_ID_ALAC, AV_CODEC_ID_FLAC,
                                     AV_CODEC_ID_OPUS, AV_CODEC_ID_EAC3, AV_CODEC_ID_H264}) {
    EXPECT_TRUE(mpeg4CanCarry(compressed)) << avcodec_get_name(compressed);
  }
  EXPECT_FALSE(mpeg4CanCarry(AV_CODEC_ID_PRORES));
}

}  // namespace
}  // namespace corvana::media
