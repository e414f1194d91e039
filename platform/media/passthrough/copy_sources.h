#pragma once
// Internal to the platform layer: what a copy reads of its sources before
// any packet, their headers, opened once each, and their MPEG-4 indexes.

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

// The sources' demuxers, opened once each to read their codec parameters and
// container metadata.
class SourceHeaders {
 public:
  // The source's demuxer, opened on first use.
  Result<AVFormatContext*> open(const Asset& asset);

 private:
  std::map<const Asset*, ff::Input> inputs_;
};

// The sources' indexes, for every source whose streams have one that lists
// all their samples; when all do, the export never reads packet by packet.
class SourceIndexes {
 public:
  // Fails only when a source cannot be opened; `complete()` then tells
  // whether every index could be built.
  Status build(const Composition& composition, SourceHeaders& headers);

  bool complete() const { return complete_; }

  // Packets from a source's index where it has one, from its demuxer
  // otherwise.
  SourcePacketsOpener opener() const;

 private:
  std::map<const Asset*, std::unique_ptr<Mp4SourceIndex>> indexes_;
  bool complete_ = false;
};

}  // namespace corvana::media
