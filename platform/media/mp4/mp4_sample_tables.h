#pragma once
// Internal to the platform layer: the sample tables of an MPEG-4 track
// (times, sizes, sync samples, composition offsets, chunks) written from a
// list of samples, and the layout of a whole movie with its index ahead of
// its media data.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/media/mp4/mp4_box.h"

namespace corvana::media::mp4 {

// One sample as a track's tables describe it, in decode order.
struct TableSample {
  std::uint32_t duration = 0;  // to the next sample's decode time, in the track's time scale
  std::int32_t compositionOffset = 0;  // presentation time minus decode time
  std::uint32_t size = 0;
  bool sync = false;
};

// Consecutive samples stored one after the other.
struct Chunk {
  std::uint64_t offset = 0;  // from the start of the file
  std::uint32_t samples = 0;
};

// stts, stss (left out when every sample is a sync sample), ctts (left out
// when no sample has an offset), stsc, stsz and stco, or co64 when an offset
// does not fit 32 bits. `chunks` are in sample order and cover every sample.
std::vector<Box> sampleTableBoxes(const std::vector<TableSample>& samples,
                                  const std::vector<Chunk>& chunks);

// Where one sample's bytes go in the media data: the track (in the order of
// the movie's traks) and the sample's number in that track.
struct SamplePlace {
  std::uint32_t track = 0;
  std::uint32_t sample = 0;
};

struct MovieLayout {
  // The file's first bytes: the file type box, the movie box and the header
  // of the media data box, which the samples' bytes follow in order.
  Bytes head;
  std::uint64_t mediaDataSize = 0;
};

// Lays out the file: `ftyp`, then `moov` with each trak's sample tables put
// right after its sample description (stsd), then the media data holding the
// samples in `order`. Consecutive samples of one track in `order` share a
// chunk. Fails (a failed write: the movie would be wrong) when `order` does
// not place every sample exactly once or a trak has no sample table box.
Result<MovieLayout> layoutMovie(const Box& ftyp, Box moov,
                                const std::vector<std::vector<TableSample>>& samples,
                                const std::vector<SamplePlace>& order);

}  // namespace corvana::media::mp4
