#include "platform/render_engine/output/movie_writer.h"

#include "platform/media/ffmpeg/ffmpeg_compat.h"
#include "platform/render_engine/audio/audio_format.h"

namespace corvana::media::engine {
namespace {

using ff::Dictionary;
using ff::makeOptions;
using ff::withOptions;

}  // namespace

MovieWriter::~MovieWriter() {
  // The library's handles go first; the temporary file (if not committed)
  // is then removed by its owner.
  video_.reset();
  audio_.reset();
  output_.reset();
}

Error MovieWriter::writeFailure(int code) const {
  return {ErrorKind::writeFailed, "cannot write " + target_ + ": " + ff::errorText(code)};
}

Status MovieWriter::open(const std::string& target, int width, int height, const FrameGrid& grid,
                         bool withAudio) {
  // The libraries' own log lines would mix with the tool's one-line output.
  av_log_set_level(AV_LOG_QUIET);
  target_ = target;
  grid_ = grid;
  CORVANA_CHECK(files::checkOutput(target));
  auto created = files::TemporaryOutput::create(target);
  if (!created) return prefixed("cannot write ", std::move(created).takeError());
  temporary_.emplace(std::move(*created));

  AVFormatContext* raw = nullptr;
  if (avformat_alloc_output_context2(&raw, nullptr, "mp4", nullptr) < 0 || raw == nullptr) {
    return Error{ErrorKind::unsupported, "cannot set up the MPEG-4 writer"};
  }
  output_.reset(raw);
  // The fast-start pass reopens the file by this name to move the index.
  const std::string url = "file:" + temporary_->path();
  output_->url = av_strdup(url.c_str());
  output_->protocol_whitelist = av_strdup("file");
  CORVANA_CHECK(openVideo(width, height));
  if (withAudio) {
    CORVANA_CHECK(openAudio());
  }

  Dictionary ioOptions = makeOptions({{"protocol_whitelist", "file"}});
  int rc = withOptions(ioOptions, [&](AVDictionary** options) {
    return avio_open2(&output_->pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, options);
  });
  if (rc < 0) return writeFailure(rc);
  Dictionary muxOptions = makeOptions({{"movflags", "+faststart"}});
  rc = withOptions(muxOptions, [&](AVDictionary** options) {
    return avformat_write_header(output_.get(), options);
  });
  if (rc < 0) return writeFailure(rc);
  return done();
}

Status MovieWriter::openVideo(int width, int height) {
  const AVCodec* encoder = avcodec_find_encoder_by_name("libx264");
  if (encoder == nullptr) {
    return Error{ErrorKind::unsupported, "the H.264 encoder (libx264) is not available"};
  }
  video_.reset(avcodec_alloc_context3(encoder));
  if (!video_) return outOfMemory();
  AVCodecContext* c = video_.get();
  c->width = width;
  c->height = height;
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->sample_aspect_ratio = {1, 1};
  c->time_base = {1, grid_.timescale};
  c->framerate = {grid_.rate.num, grid_.rate.den};
  c->color_primaries = AVCOL_PRI_BT709;
  c->color_trc = AVCOL_TRC_BT709;
  c->colorspace = AVCOL_SPC_BT709;
  c->color_range = AVCOL_RANGE_MPEG;
  c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  Dictionary options = makeOptions({{"preset", "medium"}, {"crf", "18"}, {"profile", "high"}});
  const int rc = withOptions(
      options, [&](AVDictionary** entries) { return avcodec_open2(c, encoder, entries); });
  if (rc < 0) {
    return Error{ErrorKind::unsupported, "cannot start the H.264 encoder: " + ff::errorText(rc)};
  }
  videoStream_ = avformat_new_stream(output_.get(), nullptr);
  if (videoStream_ == nullptr || avcodec_parameters_from_context(videoStream_->codecpar, c) < 0) {
    return outOfMemory();
  }
  videoStream_->time_base = c->time_base;
  videoStream_->avg_frame_rate = c->framerate;
  return done();
}

Status MovieWriter::openAudio() {
  const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (encoder == nullptr) return Error{ErrorKind::unsupported, "the AAC encoder is not available"};
  audio_.reset(avcodec_alloc_context3(encoder));
  if (!audio_) return outOfMemory();
  AVCodecContext* c = audio_.get();
  c->sample_fmt = AV_SAMPLE_FMT_FLTP;
  c->sample_rate = kSampleRate;
  av_channel_layout_default(&c->ch_layout, kChannels);
  c->bit_rate = 192000;
  c->profile = media::ff::kProfileAacLow;
  c->time_base = {1, kSampleRate};
  c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  const int rc = avcodec_open2(c, encoder, nullptr);
  if (rc < 0) {
    return Error{ErrorKind::unsupported, "cannot start the AAC encoder: " + ff::errorText(rc)};
  }
  audioStream_ = avformat_new_stream(output_.get(), nullptr);
  if (audioStream_ == nullptr || avcodec_parameters_from_context(audioStream_->codecpar, c) < 0) {
    return outOfMemory();
  }
  audioStream_->time_base = c->time_base;
  return done();
}

Status MovieWriter::writeVideo(AVFrame& frame, std::int64_t k) {
  frame.pts = grid_.ticksOf(k);
  const int rc = avcodec_send_frame(video_.get(), &frame);
  if (rc < 0) {
    return Error{ErrorKind::writeFailed, "the H.264 encoder failed: " + ff::errorText(rc)};
  }
  return drain(video_.get(), videoStream_);
}

Status MovieWriter::writeAudio(AVFrame& frame) {
  const int rc = avcodec_send_frame(audio_.get(), &frame);
  if (rc < 0) return Error{ErrorKind::writeFailed, "the AAC encoder failed: " + ff::errorText(rc)};
  return drain(audio_.get(), audioStream_);
}

Status MovieWriter::drain(AVCodecContext* codec, AVStream* stream) {
  for (;;) {
    int rc = avcodec_receive_packet(codec, packet_.get());
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return done();
    if (rc < 0) {
      return Error{ErrorKind::writeFailed,
                   std::string(codec == video_.get() ? "the H.264 encoder failed: "
                                                     : "the AAC encoder failed: ") +
                       ff::errorText(rc)};
    }
    const bool isVideo = codec == video_.get();
    if (isVideo) {
      // libx264 leaves the duration unset; without it the last frame would
      // not count towards the file's length.
      const std::int64_t last = grid_.ticksOf(grid_.count - 1);
      packet_->duration = packet_->pts == last ? grid_.lastFrameTicks : grid_.frameTicks;
    }
    packet_->stream_index = stream->index;
    av_packet_rescale_ts(packet_.get(), codec->time_base, stream->time_base);
    rc = av_interleaved_write_frame(output_.get(), packet_.get());
    if (rc < 0) return writeFailure(rc);
    if (isVideo) {
      ++videoPackets_;
      if (onVideoPacket_) onVideoPacket_(videoPackets_);
    }
  }
}

Status MovieWriter::finish() {
  for (AVCodecContext* codec : {video_.get(), audio_.get()}) {
    if (codec == nullptr) continue;
    const int rc = avcodec_send_frame(codec, nullptr);
    if (rc < 0 && rc != AVERROR_EOF) {
      return Error{ErrorKind::writeFailed, "the encoder could not finish: " + ff::errorText(rc)};
    }
    CORVANA_CHECK(drain(codec, codec == video_.get() ? videoStream_ : audioStream_));
  }
  int rc = av_write_trailer(output_.get());
  if (rc < 0) return writeFailure(rc);
  // Closing does not report a failed buffered write; ask before.
  avio_flush(output_->pb);
  if (output_->pb->error < 0) return writeFailure(output_->pb->error);
  rc = avio_closep(&output_->pb);
  if (rc < 0) return writeFailure(rc);
  if (Status committed = temporary_->commit(); !committed) {
    // A refused target is a sentence of its own; anything else is a failed
    // write of "<target>: <reason>".
    Error error = std::move(committed).takeError();
    if (error.kind == ErrorKind::refused) return error;
    return Error{ErrorKind::writeFailed, "cannot write " + error.message};
  }
  temporary_.reset();
  return done();
}

}  // namespace corvana::media::engine
