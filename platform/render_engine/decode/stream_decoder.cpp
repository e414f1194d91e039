#include "platform/render_engine/decode/stream_decoder.h"

#include "platform/base/frame_limits.h"
#include "platform/media/ffmpeg/dolby_vision.h"
#include "platform/media/ffmpeg/ffmpeg_compat.h"
#include "platform/media/ffmpeg/packed_pictures.h"
#include "platform/media/model/stream_time.h"
#include "platform/media/mp4/mp4_fragments.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvana::media::engine {

Status StreamDecoder::open(const std::string& path, int streamIndex, int threads,
                           MediaTime mediaStart) {
  path_ = path;
  streamIndex_ = streamIndex;
  CORVANA_CHECK(openDemuxer());
  // A fragmented MPEG-4 file has no start time before its packets are read
  // either, but its packets are timed. Reading them may open the file
  // afresh: the stream is looked up after.
  if (input_->streams[streamIndex]->start_time == AV_NOPTS_VALUE) {
    CORVANA_TRY(untimed, packetsAreUntimed());
    untimed_ = untimed;
  }
  // AVI stamps sound by its stream header's rate, which can disagree with
  // the frames (other containers stamp each frame by its own time, and the
  // check would cost going back to the start of every sound stream).
  if (input_->streams[streamIndex]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO &&
      ff::timesDecodeOrderOnly(input_.get())) {
    CORVANA_CHECK(checkSoundStamps());
  }
  const AVStream* stream = input_->streams[streamIndex];
  const AVCodecParameters* par = stream->codecpar;
  origin_ = ff::mediaOrigin(input_.get(), stream->time_base) +
            toStreamTime(mediaStart, stream->time_base);
  // Pictures that would come out in the wrong colours count as pictures no
  // decoder takes.
  CORVANA_CHECK(ff::checkDolbyVisionBaseLayer(
      stream, "cannot read " + path + ": the " + avcodec_get_name(par->codec_id) + " video"));
  const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
  if (decoder == nullptr) {
    return Error{ErrorKind::unsupported,
                 "cannot read " + path + ": no decoder for " + avcodec_get_name(par->codec_id)};
  }
  codec_.reset(avcodec_alloc_context3(decoder));
  if (!codec_ || avcodec_parameters_to_context(codec_.get(), par) < 0) {
    codec_.reset();
    return Error{ErrorKind::outOfMemory, "cannot read " + path + ": out of memory"};
  }
  codec_->pkt_timebase = stream->time_base;
  codec_->thread_count = std::max(0, threads);
  // Whatever the headers said, a picture larger than the decoding bound is
  // refused by the decoder before its memory is taken (the bound on each
  // side is checked where pictures are drawn).
  codec_->max_pixels =
      static_cast<std::int64_t>(base::kLargestDecodedSide) * base::kLargestDecodedSide;
  const int rc = avcodec_open2(codec_.get(), decoder, nullptr);
  if (rc < 0) {
    codec_.reset();
    // A decoder that refuses the stream does not take it (the readers then
    // leave the stretch black or silent), but one whose threads or tables
    // found no memory fails the render as such.
    const ErrorKind kind = ff::kindOfOpening(rc, ErrorKind::unsupported) == ErrorKind::outOfMemory
                               ? ErrorKind::outOfMemory
                               : ErrorKind::unsupported;
    return ff::libraryError(kind, "cannot read " + path + ": ", rc);
  }
  // Decoders of newer releases drop a B-picture packed with the picture
  // before it, where older ones unpacked it themselves.
  Result<std::unique_ptr<ff::PackedPictures>> packed =
      ff::PackedPictures::forStream(*par, stream->time_base);
  if (!packed) {
    codec_.reset();
    return prefixedUnlessOutOfMemory("cannot read " + path + ": ", std::move(packed).takeError());
  }
  packed_ = std::move(packed).value();
  return done();
}

Status StreamDecoder::seek(double seconds) {
  const AVStream& s = stream();
  const double ticks = std::floor(seconds / av_q2d(s.time_base));
  // A time far outside what any stream holds (or a stream without a time
  // base) is no place to go.
  if (!(std::abs(ticks) < 4e18)) return done();
  bool landed = false;
  if (untimed_) {
    // Frames without times are timed by counting from the start: back there.
    landed = av_seek_frame(input_.get(), -1, 0, AVSEEK_FLAG_BYTE) >= 0;
  } else {
    const auto target = static_cast<std::int64_t>(ticks) + origin_;
    const std::int64_t landing = keyFrameLanding(target);
    landed = av_seek_frame(input_.get(), streamIndex_, landing, AVSEEK_FLAG_BACKWARD) >= 0;
  }
  // Carrying on from wherever the demuxer was would show later frames as
  // if they were the ones asked for: start over from the beginning.
  if (!landed) CORVANA_CHECK(openDemuxer());
  avcodec_flush_buffers(codec_.get());
  if (packed_) packed_->clear();
  draining_ = false;
  finished_ = false;
  clock_ = clockStart_;
  return done();
}

Status StreamDecoder::openDemuxer() {
  auto opened = ff::openInput(path_, mp4::fragmentBasePatches);
  if (!opened) return prefixed("cannot read " + path_ + ": ", std::move(opened).takeError());
  input_ = std::move(opened).value();
  if (streamIndex_ < 0 || static_cast<unsigned>(streamIndex_) >= input_->nb_streams) {
    // The asset that named the track saw it: the file changed since.
    return Error{ErrorKind::damaged, "cannot read " + path_ + ": the track is missing"};
  }
  for (unsigned i = 0; i < input_->nb_streams; ++i) {
    input_->streams[i]->discard =
        static_cast<int>(i) == streamIndex_ ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  }
  return done();
}

Status StreamDecoder::checkSoundStamps() {
  std::vector<ff::PacketTiming> timings;
  while (timings.size() < ff::kStampsChecked && av_read_frame(input_.get(), packet_.get()) >= 0) {
    if (packet_->stream_index == streamIndex_) timings.push_back(ff::PacketTiming::of(*packet_));
    av_packet_unref(packet_.get());
  }
  if (ff::stampsOverlapDurations(timings)) {
    // Timed by counting from the first stamp, as a raw stream is from 0.
    untimed_ = true;
    clock_ = clockStart_ = timings.front().stamp;
  }
  // Back to the first packet: opened afresh, which no container refuses.
  return openDemuxer();
}

Result<bool> StreamDecoder::packetsAreUntimed() {
  bool untimed = false;
  while (av_read_frame(input_.get(), packet_.get()) >= 0) {
    const bool ours = packet_->stream_index == streamIndex_;
    untimed = ours && packet_->pts == AV_NOPTS_VALUE && packet_->dts == AV_NOPTS_VALUE;
    av_packet_unref(packet_.get());
    if (ours) break;
  }
  // A raw stream goes back by bytes; a container that cannot (MPEG-4 among
  // them) is opened afresh, or its first frames, the key frame among them,
  // would never reach the decoder.
  if (av_seek_frame(input_.get(), -1, 0, AVSEEK_FLAG_BYTE) < 0) CORVANA_CHECK(openDemuxer());
  return untimed;
}

std::int64_t StreamDecoder::keyFrameLanding(std::int64_t target) {
  // With an index, a backward seek lands on a key frame at or before the
  // target by itself.
  const AVStream& s = stream();
  if (avformat_index_get_entries_count(&s) > 0) return target;
  const std::int64_t start = s.start_time == AV_NOPTS_VALUE ? origin_ : s.start_time;
  return ff::keyFrameLanding(input_.get(), streamIndex_, target, start).value_or(start - 1);
}

Status StreamDecoder::next(AVFrame& frame) {
  while (!finished_) {
    const int received = avcodec_receive_frame(codec_.get(), &frame);
    if (received >= 0) {
      if (untimed_) {
        // A raw stream's frames follow one another from time 0.
        frame.pts = frame.best_effort_timestamp = clock_;
        clock_ +=
            std::max<std::int64_t>(1, std::llround(durationOf(frame) / av_q2d(stream().time_base)));
      }
      return done();
    }
    if (received == AVERROR_EOF) {
      finished_ = true;
      break;
    }
    if (received != AVERROR(EAGAIN) && received != AVERROR_INVALIDDATA) {
      return ff::decodeError("cannot decode " + path_ + ": ", received);
    }
    if (received == AVERROR_INVALIDDATA) continue;
    if (draining_) {
      finished_ = true;
      break;
    }
    const int read = av_read_frame(input_.get(), packet_.get());
    if (read == AVERROR_EOF) {
      draining_ = true;
      avcodec_send_packet(codec_.get(), nullptr);
      continue;
    }
    if (read < 0) {
      return ff::libraryError(ff::kindOf(read, ErrorKind::damaged), "cannot read " + path_ + ": ",
                              read);
    }
    if (packet_->stream_index == streamIndex_) {
      if (packed_) {
        if (Status unpacked = packed_->unpack(*packet_); !unpacked) {
          return prefixedUnlessOutOfMemory("cannot decode " + path_ + ": ",
                                           std::move(unpacked).takeError());
        }
      }
      const int sent = avcodec_send_packet(codec_.get(), packet_.get());
      if (sent < 0 && sent != AVERROR_INVALIDDATA && sent != AVERROR(EAGAIN)) {
        av_packet_unref(packet_.get());
        return ff::decodeError("cannot decode " + path_ + ": ", sent);
      }
    }
    av_packet_unref(packet_.get());
  }
  return endOfStream();
}

double StreamDecoder::secondsOf(const AVFrame& frame) const {
  const std::int64_t pts =
      frame.best_effort_timestamp != AV_NOPTS_VALUE ? frame.best_effort_timestamp : frame.pts;
  if (pts == AV_NOPTS_VALUE) return std::numeric_limits<double>::quiet_NaN();
  return static_cast<double>(pts - origin_) * av_q2d(stream().time_base);
}

double StreamDecoder::durationOf(const AVFrame& frame) const {
  if (const std::int64_t ticks = media::ff::frameDuration(frame); ticks > 0)
    return static_cast<double>(ticks) * av_q2d(stream().time_base);
  const AVRational rate = stream().avg_frame_rate;
  if (rate.num > 0 && rate.den > 0) return av_q2d(av_inv_q(rate));
  return 1.0 / 30;
}

}  // namespace corvana::media::engine
