#include "commands/probe_command.h"

#include <cmath>

#include "platform/media/model/asset.h"

namespace corvana::commands {
namespace {

Result<std::string> probe(const std::string& path) {
  // Only the header is read, so a pipe will do.
  const auto asset = media::Asset::open(path, files::InputReads::once);
  if (!asset->isReadable()) {
    return prefixed("probe failed: " + path + ": ", *asset->openError());
  }
  if (!asset->hasAudioOrVideo()) {
    return Error{ErrorKind::unsupported, "probe failed: " + path + ": no audio or video stream"};
  }
  const double seconds = asset->duration().seconds();
  return std::isfinite(seconds) ? media::formatSeconds(seconds) : "0.00";
}

}  // namespace

Result<std::string> probeCommand(const std::string& path) {
  // What the steps throw (memory that ran out) is a failure like the others.
  return resultCatching([&] { return probe(path); }, "probe failed: " + path + ": ");
}

}  // namespace corvana::commands
