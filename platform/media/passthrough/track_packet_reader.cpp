#include "platform/media/passthrough/track_packet_reader.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "platform/media/model/stream_time.h"
#include "platform/media/mp4/mp4_source_index.h"
#include "platform/media/passthrough/cut_frames.h"
#include "platform/media/passthrough/random_access.h"
#include "platform/media/passthrough/silent_audio.h"

namespace corvana::media {
namespace {

// Silent packets made in one go while a gap is filled.
constexpr int kSilenceBatch = 64;

// What `slot` holds, leaving it empty.
CopySample take(std::optional<CopySample>& slot) {
  return *std::exchange(slot, std::nullopt);
}

}  // namespace

struct TrackPacketReader::Source {
  std::unique_ptr<SourcePackets> packets;
  AVRational timeBase{1, 1};
  std::optional<CopySample> first;  // found by the seek, handled before anything else
  // The piece's source range in the stream's time base, and its place in the
  // output in the track's time base.
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::int64_t outputStart = 0;
  std::int64_t outputEnd = 0;
  std::int64_t tailEnd = 0;  // video: how far its last frame may be shown
  // Sound: what is kept starts here, before `start` when the video's media
  // moves ahead at this piece.
  std::int64_t keepFrom = 0;
  bool last = false;
  // Audio placed at the source's own times, its pre-roll hidden before the
  // output's start.
  bool exact = false;
  bool keySeen = false;
  bool begun = false;  // something of the piece has been shown
  std::vector<CopySample> held;
  std::optional<CopySample> preroll;
};

TrackPacketReader::TrackPacketReader(CopyTrack track, AVRational timeBase,
                                     ff::CodecParameters parameters, SourcePacketsOpener open,
                                     bool seamEdits)
    : track_(std::move(track)),
      timeBase_(timeBase),
      parameters_(std::move(parameters)),
      open_(std::move(open)),
      seamEdits_(seamEdits),
      video_(track_.track->mediaType() == MediaType::video),
      framesKeepTheirLength_(parameters_->codec_id == AV_CODEC_ID_FLAC ||
                             parameters_->codec_id == AV_CODEC_ID_ALAC) {}

TrackPacketReader::~TrackPacketReader() = default;

Result<CopySample> TrackPacketReader::read() {
  // Sound keeps its last sample back until the track's end is known, since
  // that sample may have to last until then.
  const std::size_t wanted = video_ ? 1 : 2;
  while (ready_.size() < wanted && !finished_) {
    if (waiting_) {
      // Silence first, a few frames per call, then the sample it precedes.
      if (!fillWithSilence(silenceUntil_)) continue;
      placeInPiece(take(waiting_), cursor_);
      continue;
    }
    if (!source_) {
      if (nextPiece_ == track_.pieces.size()) {
        if (!video_ && !soundToTheEnd()) continue;
        finished_ = true;
        continue;
      }
      if (Status opened = openPiece(nextPiece_++); !opened) return std::move(opened).takeError();
      continue;
    }
    Result<CopySample> next =
        source_->first ? Result<CopySample>(take(source_->first)) : source_->packets->next();
    if (next.atEnd()) {
      if (video_) CORVANA_CHECK(showHeldFrameOnScreen());
      source_.reset();  // whatever else it still held is not needed
      continue;
    }
    if (!next) return next;
    if (video_) {
      CORVANA_CHECK(handleVideo(std::move(next).value()));
      continue;
    }
    CORVANA_TRY(trailing, isCutTrailingFrame(next.value()));
    // Decoders fail on a frame that stops short, and at a seam the sound
    // after it goes with it: a source cut off in its last frame ends before
    // it when another piece follows. At the track's end it is kept, for what
    // a decoder makes of it.
    if (trailing) {
      source_.reset();
      continue;
    }
    handleAudio(std::move(next).value());
  }
  if (ready_.empty()) return endOfStream();
  CopySample sample = std::move(ready_.front());
  ready_.pop_front();
  return sample;
}

Result<bool> TrackPacketReader::isCutTrailingFrame(const CopySample& sample) {
  const auto* packet = std::get_if<ff::Packet>(&sample.bytes);
  if (source_->last || packet == nullptr || !*packet ||
      !endsInACutFrame(*parameters_, (*packet)->data, static_cast<std::size_t>((*packet)->size))) {
    return false;
  }
  // Only the source's last packet: a damaged frame further on is the
  // decoder's matter, and its place in time is kept.
  Result<CopySample> after = source_->packets->next();
  if (after.atEnd()) return true;
  if (!after) return std::move(after).takeError();
  source_->first = std::move(after).value();
  return false;
}

bool TrackPacketReader::soundToTheEnd() {
  if (!emitted_ || !track_.end.isNumeric()) return true;
  const std::int64_t end = toStreamTime(track_.end, timeBase_) + shift_;
  // Whole silent frames up to the end; the edit list cuts the last one short.
  if (end > cursor_ && frameLength_ > 0) {
    if (!fillWithSilence(end + frameLength_ - 1)) return false;
  }
  // Without silence to copy, the last sample lasts until the end, as a gap
  // between samples does.
  CopySample& last = ready_.back();
  if (last.dts + last.duration < end) last.duration = end - last.dts;
  return true;
}

Status TrackPacketReader::openPiece(std::size_t index) {
  const CopyPiece& piece = track_.pieces[index];
  auto source = std::make_unique<Source>();
  CORVANA_TRY(packets, open_(*piece.source, piece.streamIndex));
  source->packets = std::move(packets);
  const AVRational streamBase = source->packets->timeBase();
  source->timeBase = streamBase;
  source->start = toStreamTime(piece.sourceRange.start, streamBase);
  source->end = toStreamTime(piece.sourceRange.end(), streamBase);
  source->outputStart = toStreamTime(piece.outputStart, timeBase_);
  source->outputEnd = toStreamTime(piece.outputEnd(), timeBase_);
  source->tailEnd = source->outputEnd;
  if (video_ && MediaTime::zero() < piece.tail) {
    // Video keeps the frames its source still shows after the piece's end,
    // and no further than the source's edit list shows the track: frames
    // kept past it only to decode others stay hidden.
    std::int64_t end = toStreamTime(piece.sourceRange.end() + piece.tail, streamBase);
    if (const auto shown = source->packets->presentationEnd()) end = std::min(end, *shown);
    if (end > source->end) {
      source->tailEnd += av_rescale_q(end - source->end, streamBase, timeBase_);
      source->end = end;
    }
  }
  if (video_ && piece.toTrackEnd && source->packets->timesPresentationItself()) {
    // Times worked out here put the source's last frames where the
    // container's stated length knows nothing of: it counts its frames from
    // the start, while the reordered frames are shown from later on, so the
    // last ones kept start at or after the piece's end. They are the
    // source's own frames, not frames beyond a cut, and each is shown for
    // as long as it lasts; the track then ends up to a frame after what it
    // states.
    source->tailEnd = std::numeric_limits<std::int64_t>::max();
  }
  source->last = index + 1 == track_.pieces.size();
  source->exact = !video_ && !emitted_ && piece.outputStart == MediaTime::zero();
  source->keepFrom = source->start;
  // The video's media moved ahead at or before this piece: so does the sound,
  // with the piece's own sound before its start when the move is right here
  // (the same output time, give or take the rounding between time bases).
  const std::int64_t slack = av_rescale_q(1, AVRational{1, 1000}, timeBase_);
  while (!toFollow_.empty() && toFollow_.front().at <= source->outputStart + slack) {
    const Shift next = toFollow_.front();
    toFollow_.pop_front();
    if (next.at >= source->outputStart - slack) {
      source->keepFrom -= av_rescale_q(next.shift - shift_, timeBase_, streamBase);
    }
    shift_ = next.shift;
    shifts_.push_back(next);
  }

  // Audio starts a little earlier so that one frame of pre-roll can be kept.
  std::int64_t target = source->keepFrom;
  if (!video_) target -= av_rescale_q(1, AVRational{1, 10}, streamBase);
  if (target > source->packets->startTime()) {
    CORVANA_TRY(first, seekToKeyFrame(*source->packets, target, source->start));
    source->first = std::move(first);
  }
  source_ = std::move(source);
  return done();
}

void TrackPacketReader::followShifts(std::vector<Shift> shifts) {
  toFollow_.assign(shifts.begin(), shifts.end());
}

std::int64_t TrackPacketReader::outputTime(std::int64_t sourceTime) const {
  return source_->outputStart + shift_ +
         av_rescale_q(sourceTime - source_->start, source_->timeBase, timeBase_);
}

Status TrackPacketReader::handleVideo(CopySample sample) {
  Source& source = *source_;
  const std::int64_t pts = sample.presentationTime();
  // Nothing before the first key frame can be decoded.
  if (!source.keySeen && !sample.isKey()) return done();
  source.keySeen = true;
  // Every later packet decodes, and so shows, at or after the end.
  if (sample.decodeTime() >= source.end) {
    CORVANA_CHECK(showHeldFrameOnScreen());
    source_.reset();
    return done();
  }
  if (!source.begun && sample.isKey() && pts <= source.start) source.held.clear();
  // Frames before the start are decoded but hidden; frames past the end are
  // kept only when a frame that is shown depends on them, which shows by a
  // shown frame coming later in decode order.
  if (pts >= source.end || (!source.begun && pts < source.start)) {
    source.held.push_back(std::move(sample));
    return done();
  }
  if (!source.begun && pts > source.start) {
    if (const auto onScreen = heldFrameOnScreen()) {
      source.held[*onScreen].pts = source.start;
    }
  }
  source.held.push_back(std::move(sample));
  return emitHeld();
}

std::optional<std::size_t> TrackPacketReader::heldFrameOnScreen() const {
  const Source& source = *source_;
  std::optional<std::size_t> latest;
  for (std::size_t i = 0; i < source.held.size(); ++i) {
    const std::int64_t pts = source.held[i].presentationTime();
    if (pts >= source.start) continue;
    if (!latest || pts > source.held[*latest].presentationTime()) latest = i;
  }
  if (!latest) return std::nullopt;
  const CopySample& frame = source.held[*latest];
  // A frame that ended before the start leaves nothing on screen there.
  if (frame.duration > 0 && frame.presentationTime() + frame.duration <= source.start) {
    return std::nullopt;
  }
  return latest;
}

Status TrackPacketReader::showHeldFrameOnScreen() {
  if (!source_ || source_->begun) return done();
  const auto onScreen = heldFrameOnScreen();
  if (!onScreen) return done();
  // Nothing starts inside the piece: it shows the frame that was on screen at
  // its start all along (a long frame of a slow-motion recording), and the
  // frames after it in decode order are not needed.
  source_->held.erase(source_->held.begin() + static_cast<std::ptrdiff_t>(*onScreen) + 1,
                      source_->held.end());
  source_->held.back().pts = source_->start;
  return emitHeld();
}

Status TrackPacketReader::emitHeld() {
  Source& source = *source_;
  if (!source.begun) {
    keepMediaTimesApart();
    // The key frame the piece opens with follows other pictures.
    if (emitted_) CORVANA_CHECK(openAfresh(source.held.front()));
  }
  for (auto& ready : source.held) {
    const std::int64_t outputPts = outputTime(ready.presentationTime());
    const std::int64_t outputDts = outputTime(ready.decodeTime());
    const std::int64_t duration = rescaledDuration(ready);
    // A frame shown after the piece's planned end takes the track's end with
    // it, as far as the frame lasts.
    const std::int64_t shownAt = outputPts - shift_;
    if (shownAt >= source.outputEnd && shownAt < source.tailEnd) {
      reached_ = std::max(reached_,
                          std::min(source.tailEnd, shownAt + std::max<std::int64_t>(duration, 1)));
    }
    emit(std::move(ready), outputPts, outputDts, duration);
  }
  source.held.clear();
  source.begun = true;
  return done();
}

Status TrackPacketReader::openAfresh(CopySample& key) {
  if (parameters_->codec_id != AV_CODEC_ID_HEVC) return done();
  ff::Packet packet;
  if (const auto* place = std::get_if<IndexedBytes>(&key.bytes)) {
    CORVANA_TRY(read, place->index->readPacket(place->pos, place->size));
    packet = std::move(read);
  } else {
    packet = std::move(std::get<ff::Packet>(key.bytes));
  }
  const bool changed = markCleanRandomAccessAsBrokenLink(*packet, hevcLengthSize(*parameters_));
  // A picture left as it was is still copied from its source.
  if (changed || std::holds_alternative<ff::Packet>(key.bytes)) key.bytes = std::move(packet);
  return done();
}

void TrackPacketReader::keepMediaTimesApart() {
  const Source& source = *source_;
  // The track's first piece at time 0 hides its frames before the start at
  // negative times instead.
  if (!seamEdits_ || (!emitted_ && source.outputStart <= 0)) return;
  std::int64_t earliest = source.start;
  for (const auto& held : source.held) earliest = std::min(earliest, held.presentationTime());
  const std::int64_t first = outputTime(earliest);
  std::int64_t wanted = source.outputStart + shift_;
  // Nor may frames that the piece before kept past its end as references
  // show in between.
  if (emitted_) wanted = std::max(wanted, highestPts_ + 1);
  if (first >= wanted) return;
  shift_ += wanted - first;
  shifts_.push_back({source.outputStart, shift_});
}

void TrackPacketReader::handleAudio(CopySample sample) {
  Source& source = *source_;
  const std::int64_t pts = sample.presentationTime();
  const std::int64_t duration = std::max<std::int64_t>(sample.duration, 0);
  noteFrameLength(rescaledDuration(sample));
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
        source.preroll = std::move(sample);
        return;
      }
      if (source.preroll) {
        const std::int64_t before = outputTime(source.preroll->presentationTime());
        placeAudio(take(source.preroll), before);
      }
      position = ideal;
    } else {
      source.exact = false;
      // Mostly before the start, as the encoder's priming is: it belongs to
      // what this piece follows.
      if (2 * (pts - source.keepFrom) + duration <= 0) return;
      source.begun = true;
      if (!fillWithSilence(ideal)) {
        // A long gap: the rest of its silence is made as it is read.
        silenceUntil_ = ideal;
        waiting_ = std::move(sample);
        return;
      }
      position = cursor_;
    }
    source.begun = true;
  } else if (source.exact) {
    position = outputTime(pts);
  }
  placeInPiece(std::move(sample), position);
}

void TrackPacketReader::placeInPiece(CopySample sample, std::int64_t position) {
  // A packet that would reach past the piece's end is left out, so the next
  // piece starts less than a frame early and never late. Since that piece's
  // priming is gone, its first half frame fades in, and what is heard starts
  // within half a frame of its place.
  if (!source_->last && position + decodedLength(sample) > source_->outputEnd + shift_) {
    source_.reset();
    return;
  }
  placeAudio(std::move(sample), position);
}

void TrackPacketReader::noteFrameLength(std::int64_t length) {
  // The length most frames are stored with, the longer on a tie. Neither a
  // first sample stored as lasting up to where the second one starts (a
  // gap after the encoder's priming) nor a short last frame is a frame's
  // length: taking the longest spaced every frame of a later piece apart
  // by such a gap, and its sound ran on far past the track's end.
  if (length <= 0) return;
  const int seen = ++frameLengths_[length];
  const int best = frameLength_ > 0 ? frameLengths_[frameLength_] : 0;
  if (seen > best || (seen == best && length > frameLength_)) frameLength_ = length;
}

std::int64_t TrackPacketReader::rescaledDuration(const CopySample& sample) const {
  return av_rescale_q(std::max<std::int64_t>(sample.duration, 0), source_->timeBase, timeBase_);
}

std::int64_t TrackPacketReader::decodedLength(const CopySample& sample) const {
  return framesKeepTheirLength_ ? rescaledDuration(sample) : frameLength_;
}

void TrackPacketReader::placeAudio(CopySample sample, std::int64_t position) {
  const std::int64_t duration = rescaledDuration(sample);
  const std::int64_t length = decodedLength(sample);
  emit(std::move(sample), position, position, duration);
  // Most decoders put out a whole frame even for a packet whose stored
  // duration is shorter, so the next one follows a whole frame later.
  cursor_ = lastDts_ + length;
}

bool TrackPacketReader::fillWithSilence(std::int64_t until) {
  if (frameLength_ <= 0) {
    cursor_ = until;
    return true;
  }
  if (!silenceTried_ && until - cursor_ >= frameLength_) {
    silenceTried_ = true;
    // Opus counts its frames at 48 kHz whatever rate its header states.
    const int clock = parameters_->codec_id == AV_CODEC_ID_OPUS ? 48000 : parameters_->sample_rate;
    const auto samples =
        clock > 0 ? av_rescale_q(frameLength_, timeBase_, AVRational{1, clock}) : 0;
    silence_ = makeSilentAudioPacket(*parameters_, static_cast<int>(samples));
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
    emit(CopySample(std::move(packet)), cursor_, cursor_, frameLength_);
    cursor_ += frameLength_;
  }
  return true;
}

void TrackPacketReader::emit(CopySample sample, std::int64_t pts, std::int64_t dts,
                             std::int64_t duration) {
  sample.duration = duration;
  // The muxer needs decode times that always grow; sources with different
  // reorder delays can meet at a seam with equal ones.
  if (emitted_ && dts <= lastDts_) dts = lastDts_ + 1;
  sample.dts = dts;
  sample.pts = std::max(pts, dts);
  sample.flags &= ~(AV_PKT_FLAG_DISCARD | AV_PKT_FLAG_CORRUPT);
  lastDts_ = dts;
  highestPts_ = emitted_ ? std::max(highestPts_, sample.pts) : sample.pts;
  emitted_ = true;
  ready_.push_back(std::move(sample));
}

MediaTime TrackPacketReader::end() const {
  if (reached_ <= 0) return track_.end;
  return std::max(track_.end, fromStreamTime(reached_, timeBase_));
}

Result<std::optional<FrameBefore>> frameStartAtOrBefore(const Asset& source, int streamIndex,
                                                        MediaTime time,
                                                        const SourcePacketsOpener& open) {
  // Frames read past `time` only to learn how long the stream's frames last.
  constexpr std::size_t kFramesPast = 8;
  CORVANA_TRY(packets, open(source, streamIndex));
  const AVRational base = packets->timeBase();
  const std::int64_t t = toStreamTime(time, base);
  std::optional<CopySample> sample;
  if (t > packets->startTime()) {
    CORVANA_TRY(landed, seekToKeyFrame(*packets, t, t));
    sample = std::move(landed);
  }
  std::optional<std::int64_t> best;
  std::int64_t bestDuration = 0;
  std::vector<std::int64_t> durations;
  for (std::size_t past = 0; past < kFramesPast;) {
    if (!sample) {
      Result<CopySample> next = packets->next();
      if (next.atEnd()) break;
      if (!next) return std::move(next).takeError();
      sample = std::move(next).value();
    }
    if (sample->duration > 0) durations.push_back(sample->duration);
    // Frames decoding after `time` are also shown after it.
    if (sample->decodeTime() > t) {
      ++past;
    } else {
      const std::int64_t pts = sample->presentationTime();
      if (!(sample->flags & AV_PKT_FLAG_DISCARD) && pts <= t && (!best || pts > *best)) {
        best = pts;
        bestDuration = std::max<std::int64_t>(sample->duration, 0);
      }
    }
    sample.reset();
  }
  if (!best) return std::optional<FrameBefore>();
  FrameBefore frame{fromStreamTime(*best, base), fromStreamTime(bestDuration, base)};
  if (!durations.empty()) {
    const auto middle = durations.begin() + static_cast<std::ptrdiff_t>(durations.size() / 2);
    std::nth_element(durations.begin(), middle, durations.end());
    frame.typicalDuration = fromStreamTime(*middle, base);
  }
  return std::optional<FrameBefore>(frame);
}

}  // namespace corvana::media
