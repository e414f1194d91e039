#include "platform/media/track_packet_reader.h"

#include <algorithm>
#include <vector>

#include "platform/media/silent_audio.h"

namespace corvana::media {
namespace {

std::int64_t toStreamTime(MediaTime t, AVRational timeBase) {
  return av_rescale_q_rnd(t.value, AVRational{1, t.timescale}, timeBase,
                          static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

MediaTime fromStreamTime(std::int64_t value, AVRational timeBase) {
  if (timeBase.num == 1) return MediaTime::make(value, timeBase.den);
  return MediaTime::make(av_rescale_q(value, timeBase, AVRational{1, 1000000}), 1000000);
}

std::int64_t presentationTime(const AVPacket& p) {
  return p.pts != AV_NOPTS_VALUE ? p.pts : p.dts;
}

std::int64_t decodeTime(const AVPacket& p) {
  return p.dts != AV_NOPTS_VALUE ? p.dts : p.pts;
}

// Silent packets made in one go while a gap is filled.
constexpr int kSilenceBatch = 64;

bool isKey(const AVPacket& p) {
  return (p.flags & AV_PKT_FLAG_KEY) != 0;
}

// The source opened for one of its streams; the demuxer skips the others.
ff::Input openSource(const Asset& source, int streamIndex, std::string& error) {
  std::string reason;
  ff::Input input = ff::openInput(source.path(), reason);
  if (!input) {
    error = source.path() + ": " + reason;
    return nullptr;
  }
  if (streamIndex < 0 || static_cast<unsigned>(streamIndex) >= input->nb_streams) {
    error = source.path() + ": the file has changed since it was opened";
    return nullptr;
  }
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    input->streams[i]->discard =
        static_cast<int>(i) == streamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  }
  return input;
}

// The next packet of the stream; null at the end of the file, or with
// `error` set when the file cannot be read further.
ff::Packet readPacket(AVFormatContext* input, int streamIndex, const std::string& path,
                      std::string& error) {
  ff::Packet packet(av_packet_alloc());
  if (!packet) {
    error = "out of memory";
    return nullptr;
  }
  for (;;) {
    const int rc = av_read_frame(input, packet.get());
    if (rc == AVERROR_EOF) return nullptr;
    if (rc < 0) {
      error = path + ": " + ff::errorText(rc);
      return nullptr;
    }
    if (packet->stream_index != streamIndex) {
      av_packet_unref(packet.get());
      continue;
    }
    if (packet->flags & AV_PKT_FLAG_CORRUPT) {
      error = path + ": the file is damaged or incomplete";
      return nullptr;
    }
    if (packet->pts == AV_NOPTS_VALUE && packet->dts == AV_NOPTS_VALUE) {
      error = path + ": a packet has no timestamp";
      return nullptr;
    }
    return packet;
  }
}

// Positions the demuxer so that the next packet of the stream is a key frame
// that starts at or before `limit`, and returns that packet. A backward seek
// alone can land on a key frame that decodes before `limit` but is shown after
// it, so the seek moves earlier until the frame found qualifies. Null with no
// error when the stream has nothing from there on.
ff::Packet seekToKeyFrame(ff::Input& input, const Asset& source, int streamIndex,
                          std::int64_t target, std::int64_t limit, std::string& error) {
  AVStream* stream = input->streams[streamIndex];
  const std::int64_t first = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
  std::int64_t step = av_rescale_q(1, AVRational{1, 1}, stream->time_base);
  for (int attempt = 0; attempt < 16; ++attempt) {
    if (av_seek_frame(input.get(), streamIndex, target, AVSEEK_FLAG_BACKWARD) < 0) break;
    ff::Packet packet = readPacket(input.get(), streamIndex, source.path(), error);
    if (!packet) return nullptr;
    if (isKey(*packet) && (presentationTime(*packet) <= limit || target < first)) return packet;
    target = std::min(target, decodeTime(*packet)) - step;
    step *= 2;
  }
  // The demuxer cannot seek this stream: read it from the beginning.
  input = openSource(source, streamIndex, error);
  return nullptr;
}

}  // namespace

struct TrackPacketReader::Source {
  ff::Input input;
  AVStream* stream = nullptr;
  std::string path;
  ff::Packet first;  // found by the seek, handled before anything else
  // The piece's source range in the stream's time base, and its place in the
  // output in the track's time base.
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::int64_t outputStart = 0;
  std::int64_t outputEnd = 0;
  bool last = false;
  // Audio placed at the source's own times, its pre-roll hidden before the
  // output's start.
  bool exact = false;
  bool keySeen = false;
  bool begun = false;  // something of the piece has been shown
  std::vector<ff::Packet> held;
  ff::Packet preroll;
};

TrackPacketReader::TrackPacketReader(CopyTrack track, AVRational timeBase,
                                     ff::CodecParameters parameters)
    : track_(std::move(track)),
      timeBase_(timeBase),
      parameters_(std::move(parameters)),
      video_(track_.track->mediaType() == MediaType::video) {}

TrackPacketReader::~TrackPacketReader() = default;

bool TrackPacketReader::read(ff::Packet& packet, std::string& error) {
  while (ready_.empty()) {
    if (waiting_) {
      // Silence first, a few frames per call, then the packet it precedes.
      if (!fillWithSilence(silenceUntil_)) continue;
      placeInPiece(std::move(waiting_), cursor_);
      continue;
    }
    if (!source_) {
      if (nextPiece_ == track_.pieces.size()) return false;
      if (!openPiece(nextPiece_++, error)) return false;
      continue;
    }
    ff::Packet next = source_->first ? std::move(source_->first)
                                     : readPacket(source_->input.get(), source_->stream->index,
                                                  source_->path, error);
    if (!next) {
      if (!error.empty()) return false;
      source_.reset();  // whatever it still held is not needed
      continue;
    }
    if (video_) {
      handleVideo(std::move(next));
    } else {
      handleAudio(std::move(next));
    }
  }
  packet = std::move(ready_.front());
  ready_.pop_front();
  return true;
}

bool TrackPacketReader::openPiece(std::size_t index, std::string& error) {
  const CopyPiece& piece = track_.pieces[index];
  auto source = std::make_unique<Source>();
  source->input = openSource(*piece.source, piece.streamIndex, error);
  if (!source->input) return false;
  source->path = piece.source->path();
  const AVRational streamBase = source->input->streams[piece.streamIndex]->time_base;
  source->start = toStreamTime(piece.sourceRange.start, streamBase);
  source->end = toStreamTime(piece.sourceRange.end(), streamBase);
  source->outputStart = toStreamTime(piece.outputStart, timeBase_);
  source->outputEnd = toStreamTime(piece.outputEnd(), timeBase_);
  source->last = index + 1 == track_.pieces.size();
  source->exact = !video_ && !emitted_ && piece.outputStart == MediaTime::zero();

  // Audio starts a little earlier so that one frame of pre-roll can be kept.
  std::int64_t target = source->start;
  if (!video_) target -= av_rescale_q(1, AVRational{1, 10}, streamBase);
  AVStream* stream = source->input->streams[piece.streamIndex];
  const std::int64_t first = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
  if (target > first) {
    source->first = seekToKeyFrame(source->input, *piece.source, piece.streamIndex, target,
                                   source->start, error);
    if (!error.empty()) return false;
  }
  source->stream = source->input->streams[piece.streamIndex];
  source_ = std::move(source);
  return true;
}

std::int64_t TrackPacketReader::outputTime(std::int64_t sourceTime) const {
  return source_->outputStart +
         av_rescale_q(sourceTime - source_->start, source_->stream->time_base, timeBase_);
}

void TrackPacketReader::handleVideo(ff::Packet packet) {
  Source& source = *source_;
  const std::int64_t pts = presentationTime(*packet);
  // Nothing before the first key frame can be decoded.
  if (!source.keySeen && !isKey(*packet)) return;
  source.keySeen = true;
  // Every later packet decodes, and so shows, at or after the end.
  if (decodeTime(*packet) >= source.end) {
    source_.reset();
    return;
  }
  if (!source.begun && isKey(*packet) && pts <= source.start) source.held.clear();
  // Frames before the start are decoded but hidden; frames past the end are
  // kept only when a frame that is shown depends on them, which shows by a
  // shown frame coming later in decode order.
  if (pts >= source.end || (!source.begun && pts < source.start)) {
    source.held.push_back(std::move(packet));
    return;
  }
  source.held.push_back(std::move(packet));
  for (auto& ready : source.held) {
    const std::int64_t outputPts = outputTime(presentationTime(*ready));
    const std::int64_t outputDts = outputTime(decodeTime(*ready));
    const std::int64_t duration = rescaledDuration(*ready);
    emit(std::move(ready), outputPts, outputDts, duration);
  }
  source.held.clear();
  source.begun = true;
}

void TrackPacketReader::handleAudio(ff::Packet packet) {
  Source& source = *source_;
  const std::int64_t pts = presentationTime(*packet);
  const std::int64_t duration = std::max<std::int64_t>(packet->duration, 0);
  frameLength_ = std::max(frameLength_, rescaledDuration(*packet));
  if (pts >= source.end) {
    source_.reset();
    return;
  }

  std::int64_t position = cursor_;
  if (!source.begun) {
    const std::int64_t ideal = outputTime(pts);
    if (source.exact && 2 * ideal < frameLength_) {
      // The output starts here: what lies before 0 is pre-roll that the edit
      // list hides, and only the frame just before the start is needed.
      if (pts + duration <= source.start) {
        source.preroll = std::move(packet);
        return;
      }
      if (source.preroll) {
        const std::int64_t before = outputTime(presentationTime(*source.preroll));
        placeAudio(std::move(source.preroll), before);
      }
      position = ideal;
    } else {
      source.exact = false;
      // Mostly before the start, as the encoder's priming is: it belongs to
      // what this piece follows.
      if (2 * (pts - source.start) + duration <= 0) return;
      source.begun = true;
      if (!fillWithSilence(ideal)) {
        // A long gap: the rest of its silence is made as it is read.
        silenceUntil_ = ideal;
        waiting_ = std::move(packet);
        return;
      }
      position = cursor_;
    }
    source.begun = true;
  } else if (source.exact) {
    position = outputTime(pts);
  }
  placeInPiece(std::move(packet), position);
}

void TrackPacketReader::placeInPiece(ff::Packet packet, std::int64_t position) {
  // A packet that would reach past the piece's end is left out, so the next
  // piece starts less than a frame early and never late. Since that piece's
  // priming is gone, its first half frame fades in, and what is heard starts
  // within half a frame of its place.
  if (!source_->last && position + frameLength_ > source_->outputEnd) {
    source_.reset();
    return;
  }
  placeAudio(std::move(packet), position);
}

std::int64_t TrackPacketReader::rescaledDuration(const AVPacket& packet) const {
  return av_rescale_q(std::max<std::int64_t>(packet.duration, 0), source_->stream->time_base,
                      timeBase_);
}

void TrackPacketReader::placeAudio(ff::Packet packet, std::int64_t position) {
  const std::int64_t duration = rescaledDuration(*packet);
  emit(std::move(packet), position, position, duration);
  // A decoder puts out a whole frame even for a packet whose stored duration
  // is shorter, so the next one follows a whole frame later.
  cursor_ = lastDts_ + frameLength_;
}

bool TrackPacketReader::fillWithSilence(std::int64_t until) {
  if (frameLength_ <= 0) {
    cursor_ = until;
    return true;
  }
  if (!silenceTried_ && until - cursor_ >= frameLength_) {
    silenceTried_ = true;
    silence_ = makeSilentAudioPacket(*parameters_);
  }
  for (int made = 0; until - cursor_ >= frameLength_; ++made) {
    if (!silence_) {
      // Without silence to copy, the gap stays a gap in the timestamps.
      cursor_ = until;
      return true;
    }
    // However long the gap, only a few packets wait in memory at a time.
    if (made == kSilenceBatch) return false;
    ff::Packet packet(av_packet_clone(silence_.get()));
    if (!packet) return true;
    emit(std::move(packet), cursor_, cursor_, frameLength_);
    cursor_ += frameLength_;
  }
  return true;
}

void TrackPacketReader::emit(ff::Packet packet, std::int64_t pts, std::int64_t dts,
                             std::int64_t duration) {
  packet->duration = duration;
  // The muxer needs decode times that always grow; sources with different
  // reorder delays can meet at a seam with equal ones.
  if (emitted_ && dts <= lastDts_) dts = lastDts_ + 1;
  packet->dts = dts;
  packet->pts = std::max(pts, dts);
  packet->pos = -1;
  packet->stream_index = 0;
  packet->flags &= ~(AV_PKT_FLAG_DISCARD | AV_PKT_FLAG_CORRUPT);
  av_packet_free_side_data(packet.get());
  lastDts_ = dts;
  emitted_ = true;
  ready_.push_back(std::move(packet));
}

bool frameStartAtOrBefore(const Asset& source, int streamIndex, MediaTime time, MediaTime& result,
                          std::string& error) {
  ff::Input input = openSource(source, streamIndex, error);
  if (!input) return false;
  const AVRational base = input->streams[streamIndex]->time_base;
  const std::int64_t t = toStreamTime(time, base);
  const AVStream* stream = input->streams[streamIndex];
  const std::int64_t first = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
  ff::Packet packet;
  if (t > first) {
    packet = seekToKeyFrame(input, source, streamIndex, t, t, error);
    if (!error.empty()) return false;
  }
  bool found = false;
  std::int64_t best = 0;
  for (;;) {
    if (!packet) packet = readPacket(input.get(), streamIndex, source.path(), error);
    if (!packet) break;
    // Frames decoding after `time` are also shown after it.
    if (decodeTime(*packet) > t) break;
    const std::int64_t pts = presentationTime(*packet);
    if (!(packet->flags & AV_PKT_FLAG_DISCARD) && pts <= t && (!found || pts > best)) {
      best = pts;
      found = true;
    }
    packet.reset();
  }
  if (!error.empty()) return false;
  if (found) result = fromStreamTime(best, base);
  return true;
}

}  // namespace corvana::media
