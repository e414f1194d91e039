#pragma once

#include <string>

#include "platform/base/result.h"

namespace corvana::commands {

// The duration of the media file at `path` in seconds, the line to print
// ("0.00" when the file's duration is not finite). A file that cannot be
// opened as media, or that has neither sound nor picture, fails with "probe
// failed: ".
Result<std::string> probeCommand(const std::string& path);

}  // namespace corvana::commands
