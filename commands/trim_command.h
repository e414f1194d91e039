#pragma once

#include <string>

namespace corvana::commands {

// trim <in> <out> <start> <duration>: copies a clamped range of `input` into
// an MPEG-4 file without re-encoding and prints the range's length.
void trimCommand(const std::string& input, const std::string& output, const std::string& startText,
                 const std::string& durationText);

}  // namespace corvana::commands
