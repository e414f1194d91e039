#include "platform/media/passthrough/copy_sources.h"

#include <algorithm>

#include "platform/media/model/asset_source.h"

namespace corvana::media {

Result<AVFormatContext*> sourceHeader(const Asset& asset) {
  if (asset.source() == nullptr) {
    // The kind the opening met (memory that ran out among them) goes on.
    const std::string why = asset.openError() ? asset.openError()->message : "unknown error";
    const ErrorKind kind = asset.openError() ? asset.openError()->kind : ErrorKind::cannotOpen;
    return Error{kind, asset.path() + ": " + why};
  }
  return asset.source()->input().context();
}

Status SourceIndexes::build(const Composition& composition) {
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
    CORVANA_CHECK(sourceHeader(*asset));
    // An index that cannot be used only means reading packets.
    auto index = asset->source()->index(list);
    if (!index) {
      complete_ = false;
      continue;
    }
    indexes_.emplace(asset, *index);
  }
  return done();
}

SourcePacketsOpener SourceIndexes::opener() const {
  // A source with an index gives its samples from it even when others are
  // read packet by packet: they are the demuxer's packets, but timed as
  // stored where the demuxer's are not (a fragmented file's first and last).
  return [this](const Asset& source, int stream) -> Result<std::unique_ptr<SourcePackets>> {
    const auto found = indexes_.find(&source);
    if (found == indexes_.end()) return openDemuxedPackets(source, stream);
    return indexedPackets(*found->second, stream, source);
  };
}

}  // namespace corvana::media
