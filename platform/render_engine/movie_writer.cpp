/*
 * Turns raw pictures and optional sound blocks into H.264 and AAC packets and muxes them into one
 * MP4 file. Everything hangs on open, which sets up the temporary file, the encoders and their
 * streams, and then the header. After that each written frame goes to its encoder, and drain
 * passes the packets that are ready to the muxer that both streams share. finish empties the
 * encoders through the same drain, completes the file and commits it. A failing step returns false
 * and puts its message in the caller's string.
 */
#include "platform/render_engine/movie_writer.h"

#include "platform/media/ffmpeg/ffmpeg_compat.h"
#include "platform/render_engine/audio_format.h"

namespace corvana::media::engine {
namespace {

// FFmpeg calls that take the address of a dictionary consume the entries they know and may leave
// others in it, so it has to be freed on each way out, early returns included.
struct DictionaryOwner {
  AVDictionary* d = nullptr;
  ~DictionaryOwner() { av_dict_free(&d); }
};

}  // namespace

MovieWriter::~MovieWriter() {
  // The library's handles go first; the temporary file (if not committed)
  // is then removed by its owner.
  video_.reset();
  audio_.reset();
  output_.reset();
}

// Names the target instead of the temporary file, so the message shows the path the caller asked
// for. open stores target_ before its first use here.
std::string MovieWriter::writeFailure(int code) const {
  return "cannot write " + target_ + ": " + ff::errorText(code);
}

bool MovieWriter::open(const std::string& target, int width, int height, const FrameGrid& grid,
                       bool withAudio, std::string& error) {
  // The libraries' own log lines would mix with the tool's one-line output.
  av_log_set_level(AV_LOG_QUIET);
  target_ = target;
  grid_ = grid;
  if (std::string refusal = files::unusableOutput(target); !refusal.empty()) {
    error = std::move(refusal);
    return false;
  }
  auto created = files::TemporaryOutput::create(target);
  if (!created) {
    error = "cannot write " + created.error().message;
    return false;
  }
  temporary_.emplace(std::move(*created));

  // The format is given by name, so the target's extension has no say in the container.
  AVFormatContext* raw = nullptr;
  if (avformat_alloc_output_context2(&raw, nullptr, "mp4", nullptr) < 0 || raw == nullptr) {
    error = "cannot set up the MPEG-4 writer";
    return false;
  }
  output_.reset(raw);
  // The fast-start pass reopens the file by this name to move the index.
  const std::string url = "file:" + temporary_->path();
  // Both strings are copied with av_strdup because the format context owns them and releases them
  // with FFmpeg's own allocator. The "file:" prefix keeps a colon in the path from being read as a
  // protocol name.
  output_->url = av_strdup(url.c_str());
  output_->protocol_whitelist = av_strdup("file");
  // Streams have to exist before the header is written. The video stream is made first and so gets
  // index 0, the sound stream index 1.
  if (!openVideo(width, height, error)) return false;
  if (withAudio && !openAudio(error)) return false;

  DictionaryOwner ioOptions;
  av_dict_set(&ioOptions.d, "protocol_whitelist", "file", 0);
  int rc = avio_open2(&output_->pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, &ioOptions.d);
  if (rc < 0) {
    error = writeFailure(rc);
    return false;
  }
  DictionaryOwner muxOptions;
  av_dict_set(&muxOptions.d, "movflags", "+faststart", 0);
  // The muxer may pick another time base for a stream here, which is why drain converts times
  // instead of assuming the encoder's ticks.
  rc = avformat_write_header(output_.get(), &muxOptions.d);
  if (rc < 0) {
    error = writeFailure(rc);
    return false;
  }
  return true;
}

bool MovieWriter::openVideo(int width, int height, std::string& error) {
  const AVCodec* encoder = avcodec_find_encoder_by_name("libx264");
  if (encoder == nullptr) {
    error = "the H.264 encoder (libx264) is not available";
    return false;
  }
  video_.reset(avcodec_alloc_context3(encoder));
  if (!video_) {
    error = "out of memory";
    return false;
  }
  AVCodecContext* c = video_.get();
  c->width = width;
  c->height = height;
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->sample_aspect_ratio = {1, 1};
  // One tick of the grid is the encoder's unit, so frame times stay whole numbers: at 30000/1001
  // frames per second with 90000 ticks a second, a frame lasts 3003 ticks and frame 2 starts at
  // 6006.
  c->time_base = {1, grid_.timescale};
  c->framerate = {grid_.rate.num, grid_.rate.den};
  // These four values only label the stream. No conversion happens here, so the frames given to
  // writeVideo must already hold limited-range BT.709 pictures.
  c->color_primaries = AVCOL_PRI_BT709;
  c->color_trc = AVCOL_TRC_BT709;
  c->colorspace = AVCOL_SPC_BT709;
  c->color_range = AVCOL_RANGE_MPEG;
  // MP4 keeps the parameter sets in the track's description, so the encoder must put them in
  // extradata. The flag has no effect once the encoder is open.
  c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  DictionaryOwner options;
  av_dict_set(&options.d, "preset", "medium", 0);
  av_dict_set(&options.d, "crf", "18", 0);
  av_dict_set(&options.d, "profile", "high", 0);
  const int rc = avcodec_open2(c, encoder, &options.d);
  if (rc < 0) {
    error = "cannot start the H.264 encoder: " + ff::errorText(rc);
    return false;
  }
  videoStream_ = avformat_new_stream(output_.get(), nullptr);
  // Copied only after avcodec_open2, since extradata is filled in when the encoder opens. The
  // stream belongs to output_; videoStream_ just points to it.
  if (videoStream_ == nullptr || avcodec_parameters_from_context(videoStream_->codecpar, c) < 0) {
    error = "out of memory";
    return false;
  }
  videoStream_->time_base = c->time_base;
  videoStream_->avg_frame_rate = c->framerate;
  return true;
}

bool MovieWriter::openAudio(std::string& error) {
  const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (encoder == nullptr) {
    error = "the AAC encoder is not available";
    return false;
  }
  audio_.reset(avcodec_alloc_context3(encoder));
  if (!audio_) {
    error = "out of memory";
    return false;
  }
  AVCodecContext* c = audio_.get();
  c->sample_fmt = AV_SAMPLE_FMT_FLTP;
  c->sample_rate = kSampleRate;
  av_channel_layout_default(&c->ch_layout, kChannels);
  c->bit_rate = 192000;
  c->profile = media::ff::kProfileAacLow;
  // Sound times count samples, so a pts equal to kSampleRate is one second.
  c->time_base = {1, kSampleRate};
  c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  const int rc = avcodec_open2(c, encoder, nullptr);
  if (rc < 0) {
    error = "cannot start the AAC encoder: " + ff::errorText(rc);
    return false;
  }
  audioStream_ = avformat_new_stream(output_.get(), nullptr);
  if (audioStream_ == nullptr || avcodec_parameters_from_context(audioStream_->codecpar, c) < 0) {
    error = "out of memory";
    return false;
  }
  audioStream_->time_base = c->time_base;
  return true;
}

// Overwrites the frame's pts with the start of grid frame k, so k must rise from call to call. The
// encoder holds frames back to look ahead and reorder, so a call may write no packet and a later
// one several.
bool MovieWriter::writeVideo(AVFrame& frame, std::int64_t k, std::string& error) {
  frame.pts = grid_.ticksOf(k);
  const int rc = avcodec_send_frame(video_.get(), &frame);
  if (rc < 0) {
    error = "the H.264 encoder failed: " + ff::errorText(rc);
    return false;
  }
  return drain(video_.get(), videoStream_, error);
}

// Needs a movie opened with sound, because audio_ is null otherwise. The AAC encoder takes blocks
// of its own frame size, and only the last may be shorter.
bool MovieWriter::writeAudio(AVFrame& frame, std::string& error) {
  const int rc = avcodec_send_frame(audio_.get(), &frame);
  if (rc < 0) {
    error = "the AAC encoder failed: " + ff::errorText(rc);
    return false;
  }
  return drain(audio_.get(), audioStream_, error);
}

bool MovieWriter::drain(AVCodecContext* codec, AVStream* stream, std::string& error) {
  for (;;) {
    int rc = avcodec_receive_packet(codec, packet_.get());
    // EAGAIN means the encoder wants more input, EOF that it is flushed and empty; either way
    // nothing is left to write for now. Reading up to this point after each send leaves the
    // encoder ready for the next frame.
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
    if (rc < 0) {
      error = std::string(codec == video_.get() ? "the H.264 encoder failed: "
                                                : "the AAC encoder failed: ") +
              ff::errorText(rc);
      return false;
    }
    const bool isVideo = codec == video_.get();
    if (isVideo) {
      // libx264 leaves the duration unset; without it the last frame would
      // not count towards the file's length.
      const std::int64_t last = grid_.ticksOf(grid_.count - 1);
      // The last picture is found by its pts because packets arrive in decode order, where it need
      // not come last. For 1.05 s at 30 frames per second there are 32 frames of 3000 ticks, and
      // the last gets 94500 - 31 * 3000 = 1500. Set before the rescaling below, which converts the
      // duration too.
      packet_->duration = packet_->pts == last ? grid_.lastFrameTicks : grid_.frameTicks;
    }
    packet_->stream_index = stream->index;
    av_packet_rescale_ts(packet_.get(), codec->time_base, stream->time_base);
    // The muxer takes over the packet's data and leaves packet_ blank for the next round. It may
    // hold packets back to interleave the two streams by decode time.
    rc = av_interleaved_write_frame(output_.get(), packet_.get());
    if (rc < 0) {
      error = writeFailure(rc);
      return false;
    }
    if (isVideo) {
      // Counts packets that came out, which lags behind the frames sent in. The callback runs
      // inside writeVideo or finish, on the caller's thread.
      ++videoPackets_;
      if (onVideoPacket_) onVideoPacket_(videoPackets_);
    }
  }
}

bool MovieWriter::finish(std::string& error) {
  for (AVCodecContext* codec : {video_.get(), audio_.get()}) {
    if (codec == nullptr) continue;
    // A null frame starts the flush, after which the encoder accepts no more frames. EOF here
    // means it was already flushed, which is no failure.
    const int rc = avcodec_send_frame(codec, nullptr);
    if (rc < 0 && rc != AVERROR_EOF) {
      error = "the encoder could not finish: " + ff::errorText(rc);
      return false;
    }
    if (!drain(codec, codec == video_.get() ? videoStream_ : audioStream_, error)) return false;
  }
  // Writes out packets still held for interleaving, then the index, which the fast-start option
  // moves to the front. The output must still be open for this.
  int rc = av_write_trailer(output_.get());
  if (rc < 0) {
    error = writeFailure(rc);
    return false;
  }
  // Closing does not report a failed buffered write; ask before.
  avio_flush(output_->pb);
  if (output_->pb->error < 0) {
    error = writeFailure(output_->pb->error);
    return false;
  }
  // The file is closed before the commit, so that what takes the target's name is complete.
  rc = avio_closep(&output_->pb);
  if (rc < 0) {
    error = writeFailure(rc);
    return false;
  }
  if (Status committed = temporary_->commit(); !committed) {
    // A refused target is a sentence of its own; anything else is a failed
    // write of "<target>: <reason>".
    const std::string& reason = committed.error().message;
    error = files::refusedTarget(target_).empty() ? "cannot write " + reason : reason;
    return false;
  }
  temporary_.reset();
  return true;
}

}  // namespace corvana::media::engine
