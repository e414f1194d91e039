#include "platform/render_engine/decode/track_video_reader.h"

#include <algorithm>
#include <cmath>

namespace corvana::media::engine {
namespace {

// A frame is shown from 1 ms before its time, so that a source time that
// rounding left just short of a frame still shows it.
constexpr double kTolerance = 0.001;
// Decoding forward over this much is taken as cheaper than a new seek.
constexpr double kForwardReach = 2.0;

}  // namespace

Result<TrackVideoReader::Shown> TrackVideoReader::frameAt(MediaTime t) {
  if (!current_ || !pending_) return outOfMemory();
  const auto& segments = track_.segments();
  while (segmentIndex_ < segments.size() && !(t < segments[segmentIndex_].target.end())) {
    ++segmentIndex_;
  }
  if (segmentIndex_ >= segments.size()) return Shown{};
  const CompositionSegment& s = segments[segmentIndex_];
  if (s.isEmpty() || t < s.target.start) return Shown{};

  const double outStart = s.target.start.seconds();
  const double outDuration = s.target.duration.seconds();
  const double sourceStart = s.sourceRange.start.seconds();
  const double sourceDuration = s.sourceRange.duration.seconds();
  const double ratio = outDuration > 0 ? sourceDuration / outDuration : 1;
  const double sourceTime = sourceStart + (t.seconds() - outStart) * ratio;

  if (entered_ != &s) {
    CORVANA_CHECK(enter(s, sourceStart, sourceTime));
  }
  // A track that was not drawn for a while may be far behind: going to the
  // key frame before the time decodes less than walking all the way there.
  if (hasCurrent_ && !ended_ && sourceTime - currentTime_ > kForwardReach) {
    CORVANA_CHECK(decoder_.seek(sourceTime + kTolerance));
    hasCurrent_ = hasPending_ = false;
  }
  CORVANA_CHECK(advance(sourceTime + kTolerance));
  Shown shown;
  if (hasCurrent_) {
    if (ended_ && !hasPending_ && sourceTime >= currentTime_ + currentDuration_) return shown;
    shown.frame = current_.get();
  } else if (hasPending_) {
    shown.frame = pending_.get();
  }
  shown.segment = shown.frame ? &s : nullptr;
  return shown;
}

Status TrackVideoReader::enter(const CompositionSegment& segment, double sourceStart,
                               double sourceTime) {
  entered_ = &segment;
  const bool sameStream = decoder_.isOpen() && decoder_.path() == segment.source->path() &&
                          decoder_.streamIndex() == segment.sourceTrackIndex;
  if (sameStream && hasCurrent_ && !ended_ && sourceStart >= currentTime_ &&
      sourceStart - currentTime_ <= kForwardReach) {
    return done();  // the next stretch of the same source: keep decoding forward
  }
  hasCurrent_ = hasPending_ = ended_ = false;
  if (!sameStream) {
    decoder_ = StreamDecoder();
    if (Status opened = decoder_.open(segment.source->path(), segment.sourceTrackIndex,
                                      decodeThreads_, segment.source->timelineStart());
        !opened) {
      if (opened.error().kind != ErrorKind::unsupported) return std::move(opened).takeError();
      // Pictures that no decoder takes leave the stretch without video, as
      // a clip without a video track would be.
      ended_ = true;
      return done();
    }
  }
  // To the time first asked for, which is the stretch's start in a render
  // from the beginning and may lie deep inside it in a render of a part: a
  // part draws what the whole render draws there without decoding the
  // stretch up to it.
  const double target = std::max(sourceStart, sourceTime);
  if (sameStream || target > 0) CORVANA_CHECK(decoder_.seek(target + kTolerance));
  return done();
}

Status TrackVideoReader::advance(double target) {
  for (;;) {
    if (!hasPending_ && !ended_) {
      if (Status decoded = decoder_.next(*pending_); decoded) {
        hasPending_ = true;
        pendingTime_ = decoder_.secondsOf(*pending_);
        // A frame without a time follows the one before it.
        if (std::isnan(pendingTime_))
          pendingTime_ = hasCurrent_ ? currentTime_ + currentDuration_ : 0;
      } else if (decoded.atEnd()) {
        ended_ = true;
      } else {
        return std::move(decoded).takeError();
      }
    }
    if (hasPending_ && pendingTime_ <= target) {
      std::swap(current_, pending_);
      av_frame_unref(pending_.get());
      hasCurrent_ = true;
      hasPending_ = false;
      currentTime_ = pendingTime_;
      currentDuration_ = decoder_.durationOf(*current_);
      continue;
    }
    return done();
  }
}

}  // namespace corvana::media::engine
