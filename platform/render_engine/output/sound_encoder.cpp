/*
 * Turns blocks of sound pulled from a source into AAC packets, one packet per call. The encoder is
 * asked for a packet first and the source is read only when it wants more input, so a call may
 * take several blocks or none. When the source ends, a null frame flushes the encoder, and the
 * packets it still held come out before the end is reported.
 */
#include "platform/render_engine/output/sound_encoder.h"

#include "platform/media/ffmpeg/ffmpeg_compat.h"
#include "platform/render_engine/audio/audio_format.h"

namespace corvana::media::engine {
namespace {

Error soundEncoderFailed(int code) {
  return ff::libraryError(ff::kindOf(code, ErrorKind::writeFailed),
                          "the AAC encoder failed: ", code);
}

}  // namespace

Result<SoundEncoder> SoundEncoder::open(SoundSource source) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (codec == nullptr) return Error{ErrorKind::unsupported, "the AAC encoder is not available"};
  SoundEncoder encoder;
  encoder.source_ = std::move(source);
  encoder.encoder_.reset(avcodec_alloc_context3(codec));
  encoder.block_ = ff::makeFrame();
  if (!encoder.encoder_ || !encoder.block_) return outOfMemory();
  AVCodecContext* c = encoder.encoder_.get();
  c->sample_fmt = AV_SAMPLE_FMT_FLTP;
  c->sample_rate = kSampleRate;
  av_channel_layout_default(&c->ch_layout, kChannels);
  c->bit_rate = 192000;
  c->profile = media::ff::kProfileAacLow;
  c->time_base = {1, kSampleRate};
  // Puts the decoder configuration in the context's extradata, from where the movie writer copies
  // it with the other stream parameters.
  c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  const int rc = avcodec_open2(c, codec, nullptr);
  if (rc < 0) {
    return ff::libraryError(ff::kindOfOpening(rc, ErrorKind::unsupported),
                            "cannot start the AAC encoder: ", rc);
  }
  return encoder;
}

Status SoundEncoder::next(AVPacket& packet) {
  for (;;) {
    if (drained_) return endOfStream();
    int rc = avcodec_receive_packet(encoder_.get(), &packet);
    if (rc == 0) return done();
    // Once flushed, a request for more input also counts as the end, so the source is not asked
    // again.
    if (rc == AVERROR_EOF || (rc == AVERROR(EAGAIN) && flushed_)) {
      drained_ = true;
      continue;
    }
    if (rc != AVERROR(EAGAIN)) return soundEncoderFailed(rc);
    av_frame_unref(block_.get());
    Status block = source_(*block_);
    if (block.atEnd()) {
      flushed_ = true;
      rc = avcodec_send_frame(encoder_.get(), nullptr);
    } else {
      CORVANA_CHECK(std::move(block));
      rc = avcodec_send_frame(encoder_.get(), block_.get());
    }
    if (rc < 0 && rc != AVERROR_EOF) return soundEncoderFailed(rc);
  }
}

}  // namespace corvana::media::engine
