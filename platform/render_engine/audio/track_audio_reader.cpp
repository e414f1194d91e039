/*
 * Lays the segments of one track out on a timeline of whole samples and reads it from front to
 * back. The constructor turns non-empty segments into spans; read then fills the caller's buffer
 * piece by piece, with silence in the gaps and a segment reader inside a span. That reader is
 * opened when its span is first reached and released at its end. Spans point to the track's
 * segments, which must therefore outlive this reader.
 */
#include "platform/render_engine/audio/track_audio_reader.h"

#include <algorithm>
#include <cmath>

#include "platform/render_engine/audio/audio_format.h"

namespace corvana::media::engine {

std::int64_t sampleAt(MediaTime t) {
  const double seconds = t.seconds();
  if (!std::isfinite(seconds)) return 0;
  return std::llround(seconds * kSampleRate);
}

TrackAudioReader::TrackAudioReader(const CompositionTrack& track) {
  const auto& segments = track.segments();
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const CompositionSegment& s = segments[i];
    if (s.isEmpty()) continue;
    const std::int64_t start = sampleAt(s.target.start);
    std::int64_t end = start + sampleAt(s.target.duration);
    // Start and duration are rounded separately and can overshoot together: 10.5 samples each
    // round to 11 and end at 22, while the next segment starts at 21.
    if (i + 1 < segments.size()) end = std::min(end, sampleAt(segments[i + 1].target.start));
    if (end > start) spans_.push_back({&s, start, end});
  }
}

Status TrackAudioReader::read(float* out, std::int64_t count) {
  const std::int64_t stop = position_ + count;
  while (position_ < stop) {
    while (current_ < spans_.size() && spans_[current_].end <= position_) ++current_;
    // The position on entry is stop - count, so this is the offset of the first sample not yet
    // written.
    float* dst = out + (position_ - (stop - count)) * kChannels;
    if (current_ >= spans_.size() || position_ < spans_[current_].start) {
      const std::int64_t until =
          current_ < spans_.size() ? std::min(stop, spans_[current_].start) : stop;
      std::fill(dst, dst + (until - position_) * kChannels, 0.0f);
      position_ = until;
      continue;
    }
    const Span& span = spans_[current_];
    if (readerSpan_ != current_) {
      reader_ = std::make_unique<SegmentAudioReader>();
      readerSpan_ = current_;
      CORVANA_CHECK(reader_->open(*span.segment));
    }
    // Positions always move forward, so this only skips what a late first
    // read missed.
    const std::int64_t behind = position_ - span.start - reader_->position();
    if (behind > 0) {
      discard_.resize(static_cast<std::size_t>(behind) * kChannels);
      CORVANA_CHECK(reader_->read(discard_.data(), behind));
    }
    const std::int64_t until = std::min(stop, span.end);
    CORVANA_CHECK(reader_->read(dst, until - position_));
    position_ = until;
    if (position_ >= span.end) reader_.reset();
  }
  return done();
}

}  // namespace corvana::media::engine
