#pragma once
// Internal to the platform layer: the container metadata a copy carries
// over from its opening source.

#include <string>
#include <utility>
#include <vector>

#include "platform/media/ffmpeg/ffmpeg.h"

namespace corvana::media {

// The container metadata a movie carries over from its opening source.
// Creation time goes to the movie header through the muxer; location, make
// and model go to the movie's user data, where MPEG-4 readers look for them.
struct MovieMetadata {
  std::string creationTime;
  std::vector<std::pair<std::string, std::string>> userData;  // by four-character code
};

MovieMetadata movieMetadata(const AVDictionary* source);

}  // namespace corvana::media
