#include "platform/media/passthrough/copy_sources.h"

#include <algorithm>

namespace corvana::media {

Result<AVFormatContext*> SourceHeaders::open(const Asset& asset) {
  auto found = inputs_.find(&asset);
  if (found != inputs_.end()) return found->second.get();
  Result<ff::Input> input = ff::openInput(asset.path(), ff::InputUse::copyingPackets);
  if (!input) return Error{ErrorKind::cannotOpen, asset.path() + ": " + input.error().message};
  return inputs_.emplace(&asset, std::move(input).value()).first->second.get();
}

Status SourceIndexes::build(const Composition& composition, SourceHeaders& headers) {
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
    CORVANA_TRY(input, headers.open(*asset));
    // An index that cannot be used only means reading packets.
    auto index = Mp4SourceIndex::build(asset->path(), input, list);
    if (!index) {
      complete_ = false;
      continue;
    }
    indexes_.emplace(asset, std::move(index).value());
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
    return indexedPackets(*found->second, stream);
  };
}

}  // namespace corvana::media
