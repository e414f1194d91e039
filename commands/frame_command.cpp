#include "commands/frame_command.h"

#include "cli/fail.h"

namespace corvana::commands {

void frameCommand(const std::string&, const std::string&, const std::string&) {
  cli::fail("frame failed: frame is not available in this build yet");
}

}  // namespace corvana::commands
