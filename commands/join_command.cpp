#include "commands/join_command.h"

#include <algorithm>
#include <cmath>

#include "commands/export_driver.h"
#include "platform/files/interrupt.h"
#include "platform/files/output_file.h"
#include "platform/media/model/asset.h"
#include "platform/media/model/composition.h"

namespace corvana::commands {
namespace {

// The most that an input's stated length may run past the end of its media
// (a day).
constexpr double kLongestFill = 86400;

// An input that cannot be read would otherwise join as an empty stretch of
// unknown length and the command would still report success.
Result<std::shared_ptr<const media::Asset>> openInput(const std::string& path) {
  std::shared_ptr<const media::Asset> asset = media::Asset::open(path);
  const auto failed = [&](ErrorKind kind, const std::string& why) {
    return Error{kind, "join failed: " + path + ": " + why};
  };
  if (!asset->isReadable()) return failed(asset->openError()->kind, asset->openError()->message);
  if (!asset->hasAudioOrVideo()) return failed(ErrorKind::unsupported, "no audio or video stream");
  if (!asset->hasTimestamps()) return failed(ErrorKind::unsupported, kUntimedFrames);
  if (!std::isfinite(asset->duration().seconds())) {
    return failed(ErrorKind::unsupported, "the file does not say how long it is");
  }
  // The next input starts where this one's stated length ends, and what its
  // media leaves uncovered is filled with silence and the held picture. A
  // header that states far more than the media holds is damaged: filling
  // it would take as long, and as much index memory, as the stated length.
  double mediaEnd = 0;
  for (const media::MediaType type : {media::MediaType::video, media::MediaType::audio}) {
    for (const auto& track : asset->tracks(type)) {
      const double end = track.timeRange.end().seconds();
      if (!std::isfinite(end)) return asset;  // a track of unknown extent: nothing to compare
      mediaEnd = std::max(mediaEnd, end);
    }
  }
  if (asset->duration().seconds() - mediaEnd > kLongestFill) {
    return failed(ErrorKind::damaged,
                  "the file says it lasts " + media::formatSeconds(asset->duration().seconds()) +
                      " s but its media ends at " + media::formatSeconds(mediaEnd) + " s");
  }
  return asset;
}

Result<std::string> join(const std::string& output, const std::vector<std::string>& inputs) {
  files::setInterruptPrefix("export failed: ");
  // Removing the old output would destroy that input.
  for (const auto& input : inputs) {
    if (files::isSameFile(output, input)) {
      return Error{ErrorKind::refused, "output is also an input: " + output};
    }
  }
  std::vector<std::shared_ptr<const media::Asset>> assets;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    // A file named again is not opened again: its second use shares what
    // the first opened (and was checked with).
    const auto earlier =
        std::find_if(inputs.begin(), inputs.begin() + static_cast<std::ptrdiff_t>(i),
                     [&](const std::string& named) { return files::isSameFile(named, inputs[i]); });
    if (earlier != inputs.begin() + static_cast<std::ptrdiff_t>(i)) {
      const auto& first = assets[static_cast<std::size_t>(earlier - inputs.begin())];
      assets.push_back(media::Asset::openAgain(inputs[i], *first));
      continue;
    }
    CORVANA_TRY(asset, openInput(inputs[i]));
    assets.push_back(std::move(asset));
  }
  auto composition = std::make_shared<media::Composition>();
  // Never null for video and audio.
  media::CompositionTrack* video = composition->addMutableTrack(media::MediaType::video);
  media::CompositionTrack* audio = composition->addMutableTrack(media::MediaType::audio);
  media::MediaTime cursor = media::MediaTime::zero();
  for (const auto& asset : assets) {
    const media::MediaTime length = asset->duration();
    const media::TimeRange whole{media::MediaTime::zero(), length};
    // A failed insertion leaves an empty stretch of the input's length; the
    // next input still starts after it.
    if (const auto tracks = asset->tracks(media::MediaType::video); !tracks.empty()) {
      (void)video->insertTimeRange(whole, asset, tracks.front(), cursor);
      video->setPreferredTransform(tracks.front().preferredTransform);
    }
    if (const auto tracks = asset->tracks(media::MediaType::audio); !tracks.empty()) {
      (void)audio->insertTimeRange(whole, asset, tracks.front(), cursor);
    }
    cursor = cursor + length;
  }
  CORVANA_CHECK(exportAsset(composition, output, std::nullopt));
  return media::formatSeconds(cursor.seconds());
}

}  // namespace

Result<std::string> joinCommand(const std::string& output, const std::vector<std::string>& inputs) {
  // What the steps throw (memory that ran out) is a failure like the others;
  // the temporary output has been removed by its owner on the way out.
  return resultCatching([&] { return join(output, inputs); }, "export failed: ");
}

}  // namespace corvana::commands
