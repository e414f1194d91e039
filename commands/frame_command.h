#pragma once

#include <string>

namespace corvana::commands {

// frame <in> <out.png> <seconds>: writes one upright video frame as PNG and
// prints "ok".
void frameCommand(const std::string& input, const std::string& output, const std::string& timeText);

}  // namespace corvana::commands
