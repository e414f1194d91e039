// The commands' single failure path, for the fuzz targets: instead of
// writing the message and ending the process it throws, so that the target
// can check what the failure left behind and go on with the next command.
// The result line is dropped.
#include "fuzz/command_failure.h"
#include "cli/fail.h"

namespace corvana::cli {

void fail(const std::string& message) {
  throw fuzz::CommandFailed{message};
}

void printLine(const std::string&) {}

}  // namespace corvana::cli
