/*
 * Runs one command line from start to exit status. Interrupt handling is installed before the
 * command starts, and standard output is flushed afterwards so that a late write error still gives
 * status 1.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/dispatch.h"
#include "cli/fail.h"
#include "platform/files/interrupt.h"

int main(int argc, char** argv) {
  corvana::files::installInterruptHandling();
  const std::vector<std::string> args(argv, argv + argc);
  corvana::cli::runCommandLine(args);
  // A result line that never arrived is not a success.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    corvana::cli::fail(std::string("cannot write to standard output: ") + std::strerror(errno));
  }
  return 0;
}
