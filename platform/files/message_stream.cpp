#include "platform/files/message_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>

namespace corvana::files {
namespace {

// Read by the interrupt handler too: an atomic that no allocation moves.
std::atomic<int> messages{STDERR_FILENO};

}  // namespace

void reserveStandardError() {
  // Above 2, so that a closed standard input or output is never taken.
  const int copy = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return;
  const int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (nowhere < 0 || dup2(nowhere, STDERR_FILENO) < 0) {
    if (nowhere >= 0) close(nowhere);
    close(copy);
    return;
  }
  if (nowhere != STDERR_FILENO) close(nowhere);
  messages.store(copy);
}

int messageDescriptor() {
  return messages.load();
}

}  // namespace corvana::files
