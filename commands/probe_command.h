#pragma once

#include <string>

namespace corvana::commands {

// Prints the duration of the media file at `path` in seconds ("0.00" when the
// file's duration is not finite). A file that cannot be opened as media, or
// that has neither sound nor picture, fails with "probe failed: ".
void probeCommand(const std::string& path);

}  // namespace corvana::commands
