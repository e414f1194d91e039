#pragma once

#include <algorithm>
#include <cstdint>

namespace corvana::media::engine {

// The video is encoded in fixed stretches of the output's frames, each by an
// encoder of its own that starts with an IDR picture and knows nothing of the
// others. So a stretch comes out the same whether the whole render or a part
// of it encodes it, and a part is a run of whole stretches.
//
// 240 frames (8 s at 30 fps): an IDR picture where x264's own default
// (250) would put one anyway, so a segmented render costs almost no size;
// short enough that a two-minute project splits into 15 stretches.
constexpr std::int64_t kSegmentFrames = 240;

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
