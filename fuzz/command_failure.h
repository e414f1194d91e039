#pragma once

#include <string>

namespace corvana::fuzz {

// What a command's failure becomes in a fuzz target: the message it would
// have written before exiting with status 1.
struct CommandFailed {
  std::string message;
};

}  // namespace corvana::fuzz
