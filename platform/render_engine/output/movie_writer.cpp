#include "platform/render_engine/output/movie_writer.h"

#include <string>

#include "platform/media/ffmpeg/ffmpeg_compat.h"
#include "platform/media/mp4/mp4_movie_finish.h"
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
  output_.reset();
}

Error MovieWriter::writeFailure(int code) const {
  // Memory that ran out is said as such; anything else is the file's writing.
  const ErrorKind kind = ff::kindOf(code, ErrorKind::writeFailed) == ErrorKind::outOfMemory
                             ? ErrorKind::outOfMemory
                             : ErrorKind::writeFailed;
  return ff::libraryError(kind, "cannot write " + target_ + ": ", code);
}

Status MovieWriter::open(const std::string& target, const VideoStreamSetup& video,
                         SoundPackets* sound) {
  // The libraries' own log lines would mix with the tool's one-line output.
  av_log_set_level(AV_LOG_QUIET);
  target_ = target;
  videoTimescale_ = video.timescale;
  sound_ = sound;
  CORVANA_CHECK(files::checkOutput(target));
  auto created = files::TemporaryOutput::create(target);
  if (!created) return prefixed("cannot write ", std::move(created).takeError());
  temporary_.emplace(std::move(*created));

  AVFormatContext* raw = nullptr;
  if (avformat_alloc_output_context2(&raw, nullptr, "mp4", nullptr) < 0 || raw == nullptr) {
    return Error{ErrorKind::unsupported, "cannot set up the MPEG-4 writer"};
  }
  output_.reset(raw);
  // No library version string and no creation time: the file is made of the
  // streams alone.
  output_->flags |= AVFMT_FLAG_BITEXACT;
  // The writer and the fast-start pass (which reopens the file to move the
  // index) reach the temporary file through its descriptor, never by its
  // name: opening by name for writing creates the file again if an
  // interruption has just removed it, which would leave it behind.
  const std::string url = "file:/proc/self/fd/" + std::to_string(temporary_->fd());
  output_->url = av_strdup(url.c_str());
  output_->protocol_whitelist = av_strdup("file");

  videoStream_ = avformat_new_stream(output_.get(), nullptr);
  if (videoStream_ == nullptr) return outOfMemory();
  AVCodecParameters* p = videoStream_->codecpar;
  p->codec_type = AVMEDIA_TYPE_VIDEO;
  p->codec_id = AV_CODEC_ID_H264;
  p->width = video.width;
  p->height = video.height;
  p->format = AV_PIX_FMT_YUV420P;
  p->profile = media::ff::kProfileH264High;
  p->sample_aspect_ratio = {1, 1};
  p->color_primaries = AVCOL_PRI_BT709;
  p->color_trc = AVCOL_TRC_BT709;
  p->color_space = AVCOL_SPC_BT709;
  p->color_range = AVCOL_RANGE_MPEG;
  p->video_delay = video.reorderDepth;
  p->extradata =
      static_cast<std::uint8_t*>(av_mallocz(video.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (p->extradata == nullptr) return outOfMemory();
  std::copy(video.extradata.begin(), video.extradata.end(), p->extradata);
  p->extradata_size = static_cast<int>(video.extradata.size());
  videoStream_->time_base = {1, video.timescale};
  videoStream_->avg_frame_rate = {video.rate.num, video.rate.den};
  if (sound_ != nullptr) CORVANA_CHECK(addSoundStream());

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

Status MovieWriter::addSoundStream() {
  audioStream_ = avformat_new_stream(output_.get(), nullptr);
  if (audioStream_ == nullptr ||
      avcodec_parameters_from_context(audioStream_->codecpar, &sound_->encoder()) < 0) {
    return outOfMemory();
  }
  audioStream_->time_base = {1, kSampleRate};
  return done();
}

Status MovieWriter::write(AVPacket& packet, AVStream* stream, AVRational from) {
  packet.stream_index = stream->index;
  av_packet_rescale_ts(&packet, from, stream->time_base);
  (stream == videoStream_ ? videoLength_ : soundLength_)
      .add(packet.pts, packet.dts, packet.duration, packet.size);
  // One packet at a time, in the order given: the order is part of the
  // file's bytes and must not depend on buffering.
  const int rc = av_write_frame(output_.get(), &packet);
  if (rc < 0) return writeFailure(rc);
  return done();
}

Status MovieWriter::writeVideo(AVPacket& packet) {
  // Has to come before the write, which converts packet.dts to the stream's ticks; the comparison
  // needs it in videoTimescale_ ticks.
  CORVANA_CHECK(writeSoundBefore(packet.dts));
  return write(packet, videoStream_, {1, videoTimescale_});
}

Status MovieWriter::writeSoundBefore(std::optional<std::int64_t> videoDts) {
  if (sound_ == nullptr) return done();
  for (;;) {
    if (!hasPendingSound_) {
      if (soundDrained_) return done();
      Status next = sound_->next(*pendingSound_);
      if (next.atEnd()) {
        soundDrained_ = true;
        return done();
      }
      CORVANA_CHECK(std::move(next));
      hasPendingSound_ = true;
    }
    // Sound first only when it decodes strictly earlier (exact, across the
    // two clocks).
    if (videoDts && !(pendingSound_->dts * videoTimescale_ < *videoDts * kSampleRate)) {
      return done();
    }
    hasPendingSound_ = false;
    const Status written = write(*pendingSound_, audioStream_, {1, kSampleRate});
    av_packet_unref(pendingSound_.get());
    CORVANA_CHECK(written);
  }
}

Status MovieWriter::finish() {
  CORVANA_CHECK(writeSoundBefore(std::nullopt));
  int rc = av_write_trailer(output_.get());
  if (rc < 0) return writeFailure(rc);
  // Closing does not report a failed buffered write; ask before.
  avio_flush(output_->pb);
  if (output_->pb->error < 0) return writeFailure(output_->pb->error);
  rc = avio_closep(&output_->pb);
  if (rc < 0) return writeFailure(rc);
  // Each media header states how long its track's packets are presented, as
  // FFmpeg 5.1's muxer did; newer ones state the sum of the sample
  // durations, which with B-frames counts the decode order's head start.
  // Made from the packets alone, so an assembled render states the same.
  std::vector<std::uint64_t> lengths{videoLength_.length()};
  if (audioStream_ != nullptr) lengths.push_back(soundLength_.length());
  if (Status stated = stateMediaLengths(temporary_->fd(), lengths); !stated) {
    return prefixed("cannot write " + target_ + ": ", std::move(stated).takeError());
  }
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
