#pragma once

#include <string>

#include "platform/base/result.h"

namespace corvana::commands {

// frame <in> <out.png> <seconds>: writes one upright video frame as PNG; the
// line to print is "ok".
Result<std::string> frameCommand(const std::string& input, const std::string& output,
                                 const std::string& timeText);

}  // namespace corvana::commands
