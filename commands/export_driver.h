#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/base/result.h"
#include "platform/media/model/composition.h"
#include "platform/media/model/media_time.h"

namespace corvana::commands {

// Why a raw stream without timestamps is refused before the output is
// touched.
inline constexpr const char* kUntimedFrames =
    "its frames have no timestamps, so they cannot be copied without re-encoding";

// Copies `asset` (optionally only `range` of it) into an MPEG-4 file at
// `path` without re-encoding, with the index ahead of the media data. Any
// file or link already at `path` is removed first. Returns when the file is
// complete, or with "cannot create export session" or "export failed: " and
// the reason.
Status exportAsset(std::shared_ptr<const media::Composition> asset, const std::string& path,
                   std::optional<media::TimeRange> range);

}  // namespace corvana::commands
