#pragma once
// Internal to the platform layer: a copy written through libavformat's MP4
// muxer, packet by packet, when not every source has an MPEG-4 index.

#include <functional>
#include <string>
#include <vector>

#include "platform/media/passthrough/copy_sources.h"
#include "platform/media/passthrough/output_tracks.h"

namespace corvana::media {

// Muxes the tracks into the file open at `fd` and finishes the movie.
// Failures to write name `target`; failures to read name the source.
Status writeMovie(int fd, const std::string& target, std::vector<OutputTrack>& tracks,
                  bool indexFirst, const std::function<void(float)>& progress);

}  // namespace corvana::media
