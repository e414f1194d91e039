/*
 * Mixes the audio tracks of a composition into planar stereo blocks of at most one AAC frame. The
 * constructor gives each track its own reader and a list of volume steps. Each block then pulls
 * the same number of samples from every reader, scales them by the step in force, and clips the
 * sum. The readers only move forward, so blocks come out strictly in order.
 */
#include "platform/render_engine/audio/audio_mixer.h"

#include <algorithm>

#include "platform/render_engine/audio/audio_format.h"

namespace corvana::media::engine {

AudioMixer::AudioMixer(const Composition& composition, const AudioMix* mix,
                       std::int64_t totalSamples)
    : total_(totalSamples) {
  for (const CompositionTrack* track : composition.tracks(MediaType::audio)) {
    Track t;
    t.reader = std::make_unique<TrackAudioReader>(*track);
    t.levels.emplace_back(0, 1.0f);
    if (const AudioMixInputParameters* p = mix ? mix->parametersFor(track->trackID()) : nullptr) {
      for (const auto& setting : p->settings()) {
        // A setting removes those already listed at or after its time, which keeps the list
        // strictly ascending. One at 0 replaces the default level of 1.
        const std::int64_t at = std::max<std::int64_t>(0, sampleAt(setting.at));
        while (!t.levels.empty() && t.levels.back().first >= at) t.levels.pop_back();
        t.levels.emplace_back(at, setting.volume);
      }
    }
    tracks_.push_back(std::move(t));
  }
}

Status AudioMixer::next(AVFrame& frame) {
  // A total of 2500 samples gives blocks of 1024, 1024 and 452, then a count of 0 that ends the
  // stream.
  const auto count = static_cast<int>(std::min<std::int64_t>(kAacFrameSamples, total_ - position_));
  av_frame_unref(&frame);
  frame.format = AV_SAMPLE_FMT_FLTP;
  frame.sample_rate = kSampleRate;
  frame.nb_samples = count;
  av_channel_layout_default(&frame.ch_layout, kChannels);
  if (count <= 0) return Error{ErrorKind::endOfStream, "no sound left"};
  if (av_frame_get_buffer(&frame, 0) < 0) return outOfMemory();
  frame.pts = position_;

  mixed_.assign(static_cast<std::size_t>(count) * kChannels, 0.0f);
  scratch_.resize(mixed_.size());
  for (Track& track : tracks_) {
    CORVANA_CHECK(track.reader->read(scratch_.data(), count));
    std::size_t level = 0;
    for (int i = 0; i < count; ++i) {
      const std::int64_t sample = position_ + i;
      while (level + 1 < track.levels.size() && track.levels[level + 1].first <= sample) ++level;
      const float volume = track.levels[level].second;
      mixed_[2 * i] += scratch_[2 * i] * volume;
      mixed_[2 * i + 1] += scratch_[2 * i + 1] * volume;
    }
  }
  auto* left = reinterpret_cast<float*>(frame.data[0]);
  auto* right = reinterpret_cast<float*>(frame.data[1]);
  for (int i = 0; i < count; ++i) {
    // Clipping waits until all tracks are summed: 0.8 + 0.7 - 0.6 must give 0.9, not 0.4.
    left[i] = std::clamp(mixed_[2 * i], -1.0f, 1.0f);
    right[i] = std::clamp(mixed_[2 * i + 1], -1.0f, 1.0f);
  }
  position_ += count;
  return done();
}

}  // namespace corvana::media::engine
