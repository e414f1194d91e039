#pragma once

#include <string>
#include <vector>

namespace corvana::commands {

// join <out> <in1> <in2> ...: lays the inputs end to end into one MPEG-4 file
// without re-encoding and prints the total length.
void joinCommand(const std::string& output, const std::vector<std::string>& inputs);

}  // namespace corvana::commands
