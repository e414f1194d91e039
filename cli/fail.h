#pragma once

#include <string>

#include "platform/base/result.h"

namespace corvana::cli {

// The one way a command ends in failure: the message and a line feed go to
// standard error in a single write, standard output is flushed, status 1.
[[noreturn]] void fail(const std::string& message);

// Writes `line` and a line feed to standard output.
void printLine(const std::string& line);

// How a command ends: its line printed, or its message through `fail`.
void finish(const Result<std::string>& outcome);

}  // namespace corvana::cli
