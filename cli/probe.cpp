#include "cli/probe.h"

#include <cmath>

#include "cli/fail.h"
#include "cli/numbers.h"
#include "platform/media/asset.h"

namespace corvana::cli {

void probeCommand(const std::string& path) {
  // Only the header is read, so a pipe will do.
  const auto asset = media::Asset::open(path, files::InputReads::once);
  if (!asset->isReadable()) fail("probe failed: " + path + ": " + asset->openError());
  if (!asset->hasAudioOrVideo()) fail("probe failed: " + path + ": no audio or video stream");
  const double seconds = asset->duration().seconds();
  printLine(std::isfinite(seconds) ? formatSeconds(seconds) : "0.00");
}

}  // namespace corvana::cli
