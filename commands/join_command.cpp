#include "commands/join_command.h"

#include "cli/fail.h"

namespace corvana::commands {

void joinCommand(const std::string&, const std::vector<std::string>&) {
  cli::fail("export failed: join is not available in this build yet");
}

}  // namespace corvana::commands
