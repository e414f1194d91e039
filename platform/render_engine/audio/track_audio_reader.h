#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/base/result.h"
#include "platform/media/model/composition.h"
#include "platform/render_engine/audio/segment_audio_reader.h"

namespace corvana::media::engine {

// The sound of one composition audio track, sample by sample from the start:
// each segment begins at the sample nearest its start time and lasts the
// sample count nearest its duration (cut where the next one begins);
// silence fills everything else.
class TrackAudioReader {
 public:
  explicit TrackAudioReader(const CompositionTrack& track);

  // The next `count` samples (48 kHz stereo, interleaved float).
  Status read(float* out, std::int64_t count);

 private:
  struct Span {
    const CompositionSegment* segment;
    std::int64_t start;
    std::int64_t end;
  };

  std::vector<Span> spans_;
  std::size_t current_ = 0;
  std::unique_ptr<SegmentAudioReader> reader_;
  std::size_t readerSpan_ = static_cast<std::size_t>(-1);
  std::int64_t position_ = 0;
  std::vector<float> discard_;
};

// The sample nearest a time at 48 kHz.
std::int64_t sampleAt(MediaTime t);

}  // namespace corvana::media::engine
