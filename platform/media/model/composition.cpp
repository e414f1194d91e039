/*
 * Edits timelines built from contiguous segments, each showing part of a source track or nothing.
 * An edit rejects unusable times, cuts the segments at its edges with splitAt, works on whole
 * segments from there and shifts those behind by the change in length. The shift keeps the list
 * ordered and without holes, which the track's duration (the end of its last segment) and later
 * cuts rely on. A composition owns its tracks, and fromAsset fills one from a file through the
 * same insertion.
 */
#include "platform/media/model/composition.h"

#include <algorithm>

namespace corvana::media {
namespace {

// Timescale for source times that a stretched segment's split produces.
constexpr std::int32_t kFineTimescale = 1000000;

// Infinite times do order against numeric ones, so a comparison alone would let them through; the
// edits ask this first and compare afterwards.
bool usable(MediaTime t) {
  return t.isNumeric();
}

// Where the source track's media ends, in its own time: its time range when
// the container gives one, else the file's duration.
MediaTime sourceEnd(const Asset& asset, const AssetTrack& track) {
  const MediaTime end = track.timeRange.end();
  if (usable(end) && end > MediaTime::zero()) return end;
  return asset.duration();
}

Error unusableRange() {
  return {ErrorKind::refused, "the time range cannot be inserted"};
}

CompositionSegment gap(MediaTime start, MediaTime duration) {
  CompositionSegment segment;
  segment.target = {start, duration};
  return segment;
}

}  // namespace

MediaTime CompositionTrack::duration() const {
  return segments_.empty() ? MediaTime::zero() : segments_.back().target.end();
}

// Walks to the first segment that ends after `t`. If it starts at or after `t`, nothing is cut;
// otherwise it is shortened to end at `t` and its tail goes in behind it, which moves the index of
// every later segment. At or past the track's end the result is the segment count, so callers can
// append there.
std::size_t CompositionTrack::splitAt(MediaTime t) {
  for (std::size_t i = 0; i < segments_.size(); ++i) {
    CompositionSegment& segment = segments_[i];
    if (!(segment.target.end() > t)) continue;
    if (!(segment.target.start < t)) return i;
    CompositionSegment tail = segment;
    const MediaTime head = t - segment.target.start;
    segment.target.duration = head;
    tail.target = {t, tail.target.end() - t};
    if (!segment.isEmpty()) {
      MediaTime sourceHead = head;
      // A stretched segment is cut in its source by proportion. With target 0-4 s showing source
      // 10-12 s, a cut at 1 s has ratio 2/4 = 0.5: the head takes source 10-10.5 s and the tail
      // 10.5-12 s. Equal durations need no ratio and so no rounding.
      if (!(segment.sourceRange.duration == tail.target.duration + head)) {
        const double ratio =
            segment.sourceRange.duration.seconds() / (head + tail.target.duration).seconds();
        sourceHead = MediaTime::fromSeconds(head.seconds() * ratio, kFineTimescale);
      }
      // Taken before the duration changes, since end() is computed from it; the tail gets whatever
      // the rounded head leaves.
      const MediaTime sourceEnd = segment.sourceRange.end();
      segment.sourceRange.duration = sourceHead;
      tail.sourceRange = {segment.sourceRange.end(), sourceEnd - segment.sourceRange.end()};
    }
    segments_.insert(segments_.begin() + static_cast<std::ptrdiff_t>(i) + 1, tail);
    return i + 1;
  }
  return segments_.size();
}

// The pieces must lie end to end from `at` and add up to `length`: later segments are shifted by
// `length` alone, so a mismatch would leave a hole or an overlap.
void CompositionTrack::insertSegments(MediaTime at, std::vector<CompositionSegment> pieces,
                                      MediaTime length) {
  if (at > duration()) segments_.push_back(gap(duration(), at - duration()));
  const std::size_t index = splitAt(at);
  for (std::size_t i = index; i < segments_.size(); ++i) {
    segments_[i].target.start = segments_[i].target.start + length;
  }
  segments_.insert(segments_.begin() + static_cast<std::ptrdiff_t>(index), pieces.begin(),
                   pieces.end());
}

Status CompositionTrack::insertTimeRange(TimeRange range, const std::shared_ptr<const Asset>& asset,
                                         const AssetTrack& track, MediaTime at) {
  if (!asset) return Error{ErrorKind::refused, "no source"};
  if (!asset->isReadable()) {
    return prefixed(asset->path() + ": ", *asset->openError());
  }
  if (!usable(range.start) || !usable(range.duration) || !usable(at) || at < MediaTime::zero()) {
    return unusableRange();
  }
  if (!(range.duration > MediaTime::zero())) return done();

  // Split the request into what the source has and the missing rest, which
  // plays as nothing.
  const MediaTime end = sourceEnd(*asset, track);
  // For example, 5 s from -1 s, inserted at 10 s from a 3 s source, gives a gap at 10-11 s, source
  // 0-3 s at 11-14 s and a gap at 14-15 s.
  const MediaTime from = std::max(range.start, MediaTime::zero());
  MediaTime to = range.end();
  if (usable(end) && end < to) to = end;

  std::vector<CompositionSegment> pieces;
  MediaTime cursor = at;
  if (range.start < MediaTime::zero()) {
    const MediaTime before = std::min(MediaTime::zero(), range.end()) - range.start;
    pieces.push_back(gap(cursor, before));
    cursor = cursor + before;
  }
  if (from < to) {
    CompositionSegment media;
    media.target = {cursor, to - from};
    media.source = asset;
    media.sourceTrackIndex = track.trackIndex;
    media.sourceRange = {from, to - from};
    media.sourceTransform = track.preferredTransform;
    media.sourceNaturalSize = track.naturalSize;
    pieces.push_back(media);
    cursor = cursor + (to - from);
  }
  const MediaTime rest = at + range.duration - cursor;
  if (rest > MediaTime::zero()) pieces.push_back(gap(cursor, rest));
  insertSegments(at, std::move(pieces), range.duration);
  return done();
}

Status CompositionTrack::insertEmptyTimeRange(TimeRange range) {
  if (!usable(range.start) || !usable(range.duration) || range.start < MediaTime::zero()) {
    return unusableRange();
  }
  if (!(range.duration > MediaTime::zero())) return done();
  insertSegments(range.start, {gap(range.start, range.duration)}, range.duration);
  return done();
}

void CompositionTrack::scaleTimeRange(TimeRange range, MediaTime newDuration) {
  if (!usable(range.start) || !usable(range.duration) || !usable(newDuration)) return;
  if (!(range.duration > MediaTime::zero()) || newDuration < MediaTime::zero()) return;
  const MediaTime trackEnd = duration();
  if (!(range.start < trackEnd) || range.start < MediaTime::zero()) return;
  const MediaTime end = std::min(range.end(), trackEnd);
  // Divides by the requested duration, not the part the track fills, so the rate holds when the
  // range runs past the end: 2-6 s scaled to 2 s on a track ending at 4 s has factor 0.5 and ends
  // at 3 s.
  const double factor = newDuration.seconds() / range.duration.seconds();

  // The start is cut first: the later cut at the end only adds a segment behind `first`, so that
  // index stays right. In the other order `last` could be one too low.
  const std::size_t first = splitAt(range.start);
  const std::size_t last = splitAt(end);
  // New boundaries are measured from the range's start so that rounding does
  // not accumulate from one segment to the next.
  const auto stretched = [&](MediaTime t) {
    if (t == range.end()) return range.start + newDuration;
    return range.start + (t - range.start) * factor;
  };
  const MediaTime newEnd = stretched(end);
  for (std::size_t i = first; i < last; ++i) {
    const MediaTime start = stretched(segments_[i].target.start);
    const MediaTime stop = i + 1 == last ? newEnd : stretched(segments_[i].target.end());
    segments_[i].target = {start, stop - start};
  }
  const MediaTime shift = newEnd - end;
  for (std::size_t i = last; i < segments_.size(); ++i) {
    segments_[i].target.start = segments_[i].target.start + shift;
  }
  // Segments stretched to nothing no longer show anything.
  std::erase_if(segments_, [](const CompositionSegment& s) {
    return !(s.target.duration > MediaTime::zero());
  });
}

void CompositionTrack::removeTimeRange(TimeRange range) {
  if (!usable(range.start) || !usable(range.duration)) return;
  if (!(range.duration > MediaTime::zero()) || range.start < MediaTime::zero()) return;
  const MediaTime trackEnd = duration();
  if (!(range.start < trackEnd)) return;
  const MediaTime end = std::min(range.end(), trackEnd);
  const std::size_t first = splitAt(range.start);
  const std::size_t last = splitAt(end);
  // After both cuts the range consists of whole segments. Taking out 2-5 s leaves a hole of 3 s,
  // and the shift moves a segment at 5 s to 2 s.
  segments_.erase(segments_.begin() + static_cast<std::ptrdiff_t>(first),
                  segments_.begin() + static_cast<std::ptrdiff_t>(last));
  const MediaTime removed = end - range.start;
  for (std::size_t i = first; i < segments_.size(); ++i) {
    segments_[i].target.start = segments_[i].target.start - removed;
  }
}

graphics::Size CompositionTrack::naturalSize() const {
  for (const auto& segment : segments_) {
    if (!segment.isEmpty()) return segment.sourceNaturalSize;
  }
  return {};
}

CompositionTrack* Composition::addMutableTrack(MediaType type) {
  if (type == MediaType::other) return nullptr;
  // IDs count from 1 and stay unique because tracks are only added. Tracks are held by pointer, so
  // those handed out stay valid as the list grows, while the composition lives.
  tracks_.push_back(std::make_unique<CompositionTrack>(type, static_cast<int>(tracks_.size()) + 1));
  return tracks_.back().get();
}

std::vector<CompositionTrack*> Composition::tracks(MediaType type) const {
  std::vector<CompositionTrack*> result;
  for (const auto& track : tracks_) {
    if (track->mediaType() == type) result.push_back(track.get());
  }
  return result;
}

std::vector<CompositionTrack*> Composition::allTracks() const {
  std::vector<CompositionTrack*> result;
  for (const auto& track : tracks_) result.push_back(track.get());
  return result;
}

MediaTime Composition::duration() const {
  MediaTime longest = MediaTime::zero();
  for (const auto& track : tracks_) longest = std::max(longest, track->duration());
  return longest;
}

std::unique_ptr<Composition> Composition::fromAsset(const std::shared_ptr<const Asset>& asset) {
  auto composition = std::make_unique<Composition>();
  for (const auto& source : asset->allTracks()) {
    if (source.type == MediaType::other) continue;
    CompositionTrack* track = composition->addMutableTrack(source.type);
    // Each track spans the file's whole length, as a join lays each input:
    // what a track lacks at the end is a gap (which a copy fills with
    // silence), not the end of the track.
    MediaTime end = sourceEnd(*asset, source);
    // For example, 9.5 s of audio in a 10 s file is inserted as 0-10 s and becomes 9.5 s of media
    // and a gap of 0.5 s.
    if (usable(asset->duration()) && end < asset->duration()) end = asset->duration();
    // A file with tracks was read, and the times are usable: this cannot fail.
    if (usable(end)) {
      (void)track->insertTimeRange({MediaTime::zero(), end}, asset, source, MediaTime::zero());
    }
    track->setPreferredTransform(source.preferredTransform);
  }
  return composition;
}

}  // namespace corvana::media
