#pragma once

#include <string>

#include "platform/base/result.h"

namespace corvana::commands {

// trim <in> <out> <start> <duration>: copies a clamped range of `input` into
// an MPEG-4 file without re-encoding; the line to print is the range's
// length.
Result<std::string> trimCommand(const std::string& input, const std::string& output,
                                const std::string& startText, const std::string& durationText);

}  // namespace corvana::commands
