#pragma once
// Internal to the platform layer: what a copy reads of its sources before
// any packet: their headers and their MPEG-4 indexes, both as their assets
// opened and built them.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/media/ffmpeg/ffmpeg.h"
#include "platform/media/model/asset.h"
#include "platform/media/model/composition.h"
#include "platform/media/mp4/mp4_source_index.h"
#include "platform/media/passthrough/source_packets.h"

namespace corvana::media {

// The source's demuxer as its asset opened it, for its codec parameters and
// container metadata; fails for an asset that could not be read.
Result<AVFormatContext*> sourceHeader(const Asset& asset);

// The sources' indexes, for every source whose streams have one that lists
// all their samples; when all do, the export never reads packet by packet.
class SourceIndexes {
 public:
  // Fails only when a source could not be opened; `complete()` then tells
  // whether every index could be built.
  Status build(const Composition& composition);

  bool complete() const { return complete_; }

  // Packets from a source's index where it has one, from its demuxer
  // otherwise.
  SourcePacketsOpener opener() const;

 private:
  // Owned by the sources' assets, which the composition keeps.
  std::map<const Asset*, const Mp4SourceIndex*> indexes_;
  bool complete_ = false;
};

}  // namespace corvana::media
