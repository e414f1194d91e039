#include "commands/probe_command.h"

#include <cmath>

#include "cli/fail.h"
#include "cli/numbers.h"
#include "platform/media/model/asset.h"

namespace corvana::commands {

void probeCommand(const std::string& path) {
  // Only the header is read, so a pipe will do.
  const auto asset = media::Asset::open(path, files::InputReads::once);
  if (!asset->isReadable()) cli::fail("probe failed: " + path + ": " + asset->openError());
  if (!asset->hasAudioOrVideo()) cli::fail("probe failed: " + path + ": no audio or video stream");
  const double seconds = asset->duration().seconds();
  cli::printLine(std::isfinite(seconds) ? cli::formatSeconds(seconds) : "0.00");
}

}  // namespace corvana::commands
