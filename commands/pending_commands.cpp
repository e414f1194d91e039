/*
 * Answers trim, join and frame by ending the process through `cli::fail` with status 1. The
 * operands are ignored and no file is touched; trim and join share the "export failed: " prefix,
 * while frame has its own.
 */
#include "cli/fail.h"
#include "commands/frame_command.h"
#include "commands/join_command.h"
#include "commands/trim_command.h"

// Placeholders until the copying and frame-grabbing engines are in.
namespace corvana::commands {

void trimCommand(const std::string&, const std::string&, const std::string&, const std::string&) {
  cli::fail("export failed: trim is not available in this build yet");
}

void joinCommand(const std::string&, const std::vector<std::string>&) {
  cli::fail("export failed: join is not available in this build yet");
}

void frameCommand(const std::string&, const std::string&, const std::string&) {
  cli::fail("frame failed: frame is not available in this build yet");
}

}  // namespace corvana::commands
