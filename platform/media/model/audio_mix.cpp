/*
 * Keeps one track's volume changes sorted by time, so that a lookup can stop at the first setting
 * later than the time asked for.
 */
#include "platform/media/model/audio_mix.h"

#include <algorithm>

namespace corvana::media {

void AudioMixInputParameters::setVolume(float volume, MediaTime at) {
  if (!at.isNumeric()) return;
  auto it = std::find_if(settings_.begin(), settings_.end(),
                         [&](const Setting& s) { return !(s.at < at); });
  if (it != settings_.end() && it->at == at) {
    it->volume = volume;
  } else {
    settings_.insert(it, Setting{at, volume});
  }
}

double AudioMixInputParameters::volumeAt(MediaTime t) const {
  double volume = 1.0;
  // With 0.5 set at 2 s and 0 at 5 s, 1 s gives 1, 3 s gives 0.5 and 5 s gives 0.
  for (const auto& s : settings_) {
    if (!(s.at <= t)) break;
    volume = s.volume;
  }
  return volume;
}

const AudioMixInputParameters* AudioMix::parametersFor(int trackID) const {
  for (const auto& p : parameters_) {
    if (p.trackID() == trackID) return &p;
  }
  return nullptr;
}

}  // namespace corvana::media
