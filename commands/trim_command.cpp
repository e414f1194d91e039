#include "commands/trim_command.h"

#include "cli/fail.h"

namespace corvana::commands {

void trimCommand(const std::string&, const std::string&, const std::string&, const std::string&) {
  cli::fail("export failed: trim is not available in this build yet");
}

}  // namespace corvana::commands
