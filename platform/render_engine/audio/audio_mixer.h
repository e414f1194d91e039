#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/base/result.h"
#include "platform/media/model/audio_mix.h"
#include "platform/media/model/composition.h"
#include "platform/render_engine/av_handles.h"
#include "platform/render_engine/audio/track_audio_reader.h"

namespace corvana::media::engine {

// Sums the composition's audio tracks at their volumes, without normalising,
// clipped to full scale, for `totalSamples` samples; silence wherever no
// track has sound.
class AudioMixer {
 public:
  AudioMixer(const Composition& composition, const AudioMix* mix, std::int64_t totalSamples);

  bool hasAudio() const { return !tracks_.empty(); }
  std::int64_t position() const { return position_; }
  bool finished() const { return position_ >= total_; }
  // The next block of at most 1024 samples into `frame` (planar float
  // stereo, pts in samples); `endOfStream` once all are given.
  Status next(AVFrame& frame);

 private:
  struct Track {
    std::unique_ptr<TrackAudioReader> reader;
    // Volume changes as (first sample, level), in order.
    std::vector<std::pair<std::int64_t, float>> levels;
  };

  std::vector<Track> tracks_;
  std::int64_t total_;
  std::int64_t position_ = 0;
  std::vector<float> mixed_;
  std::vector<float> scratch_;
};

}  // namespace corvana::media::engine
