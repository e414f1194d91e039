#pragma once

#include <string>
#include <vector>

namespace corvana::cli {

// Checks the argument count, picks the command by args[1] and runs it.
// Returns when the command has succeeded; every failure ends in `fail`.
void runCommandLine(const std::vector<std::string>& args);

}  // namespace corvana::cli
