#pragma once

#include <vector>

#include "platform/media/model/composition.h"
#include "platform/media/model/media_time.h"

namespace corvana::media {

// The loudness of one composition audio track: each volume holds from the
// time it is set until the next setting; before the first it is 1.
class AudioMixInputParameters {
 public:
  explicit AudioMixInputParameters(const CompositionTrack& track) : trackID_(track.trackID()) {}

  int trackID() const { return trackID_; }
  void setVolume(float volume, MediaTime at);
  double volumeAt(MediaTime t) const;

  struct Setting {
    MediaTime at;
    float volume = 1;
  };
  // Ordered by time.
  const std::vector<Setting>& settings() const { return settings_; }

 private:
  int trackID_;
  std::vector<Setting> settings_;
};

// Per-track volumes for a render. A track without parameters plays at 1.
class AudioMix {
 public:
  void setInputParameters(std::vector<AudioMixInputParameters> parameters) {
    parameters_ = std::move(parameters);
  }
  const std::vector<AudioMixInputParameters>& inputParameters() const { return parameters_; }
  // The first parameters given for the track, or none.
  const AudioMixInputParameters* parametersFor(int trackID) const;

 private:
  std::vector<AudioMixInputParameters> parameters_;
};

}  // namespace corvana::media
