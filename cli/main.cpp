#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/dispatch.h"
#include "cli/fail.h"
#include "platform/files/descriptor_io.h"
#include "platform/files/interrupt.h"
#include "platform/files/message_stream.h"

// The sanitizers' runtime, in the sanitizer builds only: its reports go where
// the tool's own lines go, since standard error leads nowhere.
extern "C" void __sanitizer_set_report_fd(void* fd) __attribute__((weak));

int main(int argc, char** argv) {
  corvana::files::reserveStandardError();
  if (__sanitizer_set_report_fd != nullptr) {
    __sanitizer_set_report_fd(
        reinterpret_cast<void*>(static_cast<std::intptr_t>(corvana::files::messageDescriptor())));
  }
  corvana::files::installInterruptHandling();
  try {
    const std::vector<std::string> args(argv, argv + argc);
    corvana::cli::runCommandLine(args);
  } catch (const std::bad_alloc&) {
    // The commands turn what they throw into their own failures; this is
    // what is left (the argument list itself, the line to print), when
    // memory runs out before a command or after it. No allocation here.
    static const char kLine[] = "out of memory\n";
    corvana::files::writeAll(corvana::files::messageDescriptor(), kLine, sizeof kLine - 1);
    std::_Exit(1);
  } catch (...) {
    corvana::cli::fail(corvana::errorOfCurrentException().message);
  }
  // A result line that never arrived is not a success.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    corvana::cli::fail(std::string("cannot write to standard output: ") + std::strerror(errno));
  }
  return 0;
}
