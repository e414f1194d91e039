#pragma once

#include <string>

#include "platform/base/result.h"

namespace corvana::files {

// How a command reads its media input: once from start to end (the header of
// `probe`, the frames of `frame`), or again and again (the index, then the
// samples, of every track on its own).
enum class InputReads { once, repeatedly };

// Refuses the media input at `path` when it cannot be read that way, saying
// why; done when it can as far as the path shows (a regular file, a block device, or a path the
// opening itself will report: missing, a directory). A pipe gives its bytes
// only once; a device or a socket is no file at all (/dev/zero never ends,
// a terminal waits for typing). Only the path's status is looked at, so
// nothing waits: opening a pipe would wait for its writer.
Status checkInput(const std::string& path, InputReads reads);

// Which version of a file is at `path`, as far as its status tells: its
// size and modification time (to the nanosecond), as text; "missing" when
// its status cannot be read. Two equal answers mean the file has, in all
// likelihood, not been written in between.
std::string fileVersion(const std::string& path);

}  // namespace corvana::files
