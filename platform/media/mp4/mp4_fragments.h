#pragma once
// Internal to the platform layer: the samples that the movie fragments of a
// fragmented MPEG-4 file list (moof: track fragments, their run tables and
// the defaults the movie box sets in mvex), as the file stores them.

#include <cstdint>
#include <map>
#include <vector>

#include "platform/base/result.h"
#include "platform/media/mp4/mp4_box.h"

namespace corvana::media::mp4 {

// One sample as an index lists it: where its bytes are, its decode time as
// stored (in the track's timescale), how long it lasts, how much later it is
// shown than decoded, and whether decoding may start at it.
struct ListedSample {
  std::int64_t pos = 0;
  std::uint32_t size = 0;
  std::int64_t decodeTime = 0;
  std::uint32_t duration = 0;
  std::int32_t compositionOffset = 0;
  bool sync = false;
};

// A top-level box of the file.
struct BoxPlace {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// Reads the fragments at `moofs`, in file order, and appends their samples
// to `tracks` by track ID. A fragment without a decode time (tfdt) follows on
// from the end of the track's samples before it. `mvex` is the movie box's
// movie-extends box, with the tracks' default sample values.
Status readFragments(int fd, const std::vector<BoxPlace>& moofs, std::uint64_t fileSize,
                     const Box& mvex, std::map<std::uint32_t, std::vector<ListedSample>>& tracks);

}  // namespace corvana::media::mp4
