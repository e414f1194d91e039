#pragma once
// Internal to the platform layer: what a copy reads of its sources before
// any packet, their headers, opened once each, and their MPEG-4 indexes.

#include <algorithm>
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
  AVFormatContext* open(const Asset& asset, std::string& error) {
    auto found = inputs_.find(&asset);
    if (found != inputs_.end()) return found->second.get();
    std::string reason;
    ff::Input input = ff::openInput(asset.path(), reason, ff::InputUse::copyingPackets);
    if (!input) {
      error = asset.path() + ": " + reason;
      return nullptr;
    }
    return inputs_.emplace(&asset, std::move(input)).first->second.get();
  }

 private:
  std::map<const Asset*, ff::Input> inputs_;
};

// The sources' indexes, when every stream the composition uses has one that
// lists all its samples; the export then never reads packet by packet.
class SourceIndexes {
 public:
  // False with `error` set when a source cannot be opened; true otherwise,
  // with `complete()` telling whether every index could be built.
  bool build(const Composition& composition, SourceHeaders& headers, std::string& error) {
    std::map<const Asset*, std::vector<int>> streams;
    for (const CompositionTrack* track : composition.allTracks()) {
      for (const auto& segment : track->segments()) {
        if (segment.isEmpty()) continue;
        auto& list = streams[segment.source.get()];
        if (std::find(list.begin(), list.end(), segment.sourceTrackIndex) == list.end()) {
          list.push_back(segment.sourceTrackIndex);
        }
      }
    }
    complete_ = true;
    for (const auto& [asset, list] : streams) {
      AVFormatContext* input = headers.open(*asset, error);
      if (input == nullptr) return false;
      std::string why;  // an index that cannot be used only means reading packets
      auto index = Mp4SourceIndex::build(asset->path(), input, list, why);
      if (!index) {
        complete_ = false;
        indexes_.clear();
        return true;
      }
      indexes_.emplace(asset, std::move(index));
    }
    return true;
  }

  bool complete() const { return complete_; }

  // Packets from the indexes when they are complete, from demuxers otherwise.
  SourcePacketsOpener opener() const {
    if (!complete_) return openDemuxedPackets;
    return [this](const Asset& source, int stream) -> Result<std::unique_ptr<SourcePackets>> {
      const auto found = indexes_.find(&source);
      if (found == indexes_.end()) {
        return Error{ErrorKind::damaged,
                     source.path() + ": the file has changed since it was opened"};
      }
      return indexedPackets(*found->second, stream);
    };
  }

 private:
  std::map<const Asset*, std::unique_ptr<Mp4SourceIndex>> indexes_;
  bool complete_ = false;
};

}  // namespace corvana::media
