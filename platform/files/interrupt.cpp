#include "platform/files/interrupt.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <limits.h>
#include <atomic>
#include <cstring>

#include "platform/files/descriptor_io.h"
#include "platform/files/message_stream.h"

namespace corvana::files {
namespace {

// Fixed buffers: the handler may only read memory that no allocation moves.
char temporaryPath[PATH_MAX + 1];
std::atomic<bool> temporaryArmed{false};
char message[512] = "interrupted\n";
std::atomic<std::size_t> messageLength{12};

void copyInto(char* buffer, std::size_t capacity, const std::string& text, std::size_t& length) {
  length = text.size() < capacity - 1 ? text.size() : capacity - 1;
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
}

extern "C" void onInterrupt(int) {
  if (temporaryArmed.load()) unlink(temporaryPath);
  // Other threads (the render's progress lines) may still write their lines
  // until the process ends: they are sent to /dev/null first, so that the
  // message stays the last line.
  const int messages = messageDescriptor();
  int out = dup(messages);
  const int nowhere = open("/dev/null", O_WRONLY);
  if (out < 0 || nowhere < 0 || dup2(nowhere, messages) < 0) out = messages;
  const std::size_t length = messageLength.load();
  writeAll(out, message, length);
  _exit(1);
}

}  // namespace

void installInterruptHandling() {
  signal(SIGPIPE, SIG_IGN);
  // A write past the file-size limit then fails like any other write, and
  // the temporary file is removed, instead of the signal ending the process
  // with the file left behind.
  signal(SIGXFSZ, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigfillset(&action.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
}

void setInterruptPrefix(const std::string& prefix) {
  messageLength.store(0);
  std::size_t length = 0;
  copyInto(message, sizeof message, prefix + "interrupted\n", length);
  messageLength.store(length);
}

void registerTemporaryFile(const std::string& path) {
  temporaryArmed.store(false);
  std::size_t length = 0;
  copyInto(temporaryPath, sizeof temporaryPath, path, length);
  temporaryArmed.store(length == path.size());
}

void unregisterTemporaryFile() {
  temporaryArmed.store(false);
}

}  // namespace corvana::files
