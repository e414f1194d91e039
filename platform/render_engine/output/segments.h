#pragma once

#include <algorithm>
#include <cstdint>

namespace corvana::media::engine {

// The video is encoded in fixed stretches of the output's frames, each by an
// encoder of its own that starts with an IDR picture and knows nothing of the
// others. So a stretch comes out the same whether the whole render or a part
// of it encodes it, and a part is a run of whole stretches.
//
// 180 frames (6 s at 30 fps). Segments are encoded side by side, so they
// must be short enough that a 10- to 30-second project gives two to five of
// them, which keep a many-core machine busy; but each starts with an IDR
// picture, and on smooth footage at CRF 18 one costs about as much as 14
// other pictures, so shorter ones grow the file: 180 frames cost 0.2 to
// 0.5 % against 240 on the test footage (1.8 % at most, on long smooth
// footage), 120 frames 5 %, 60 frames 13 %. A two-minute project gives 20
// segments, enough for 20 machines.
constexpr std::int64_t kSegmentFrames = 180;

struct FrameSpan {
  std::int64_t begin = 0;
  std::int64_t end = 0;  // one past the last
  bool empty() const { return end <= begin; }
  std::int64_t size() const { return end - begin; }
};

inline std::int64_t segmentCount(std::int64_t frames) {
  return (frames + kSegmentFrames - 1) / kSegmentFrames;
}

// The segments of part `index` (1 to `count`) when `segments` are shared as
// evenly as whole segments allow, the larger parts first; with more parts
// than segments, one segment each and the parts past them empty.
inline FrameSpan segmentsOfPart(std::int64_t segments, int index, int count) {
  if (count >= segments) {
    return {std::min<std::int64_t>(index - 1, segments), std::min<std::int64_t>(index, segments)};
  }
  const auto boundary = [&](std::int64_t k) { return (segments * k + count - 1) / count; };
  return {boundary(index - 1), boundary(index)};
}

// The frames of those segments, out of `frames` in all.
inline FrameSpan framesOfSegments(FrameSpan segments, std::int64_t frames) {
  return {std::min(frames, segments.begin * kSegmentFrames),
          std::min(frames, segments.end * kSegmentFrames)};
}

}  // namespace corvana::media::engine
