#pragma once

#include <string>
#include <vector>

#include "platform/base/result.h"

namespace corvana::commands {

// join <out> <in1> <in2> ...: lays the inputs end to end into one MPEG-4 file
// without re-encoding; the line to print is the total length.
Result<std::string> joinCommand(const std::string& output, const std::vector<std::string>& inputs);

}  // namespace corvana::commands
