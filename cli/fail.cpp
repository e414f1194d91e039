#include "cli/fail.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/files/descriptor_io.h"
#include "platform/files/message_stream.h"

namespace corvana::cli {

void fail(const std::string& message) {
  const std::string text = message + "\n";
  // One write call, so that concurrent writers cannot split the line; only
  // a short write or an interruption makes us continue with the rest.
  files::writeAll(files::messageDescriptor(), text.data(), text.size());
  std::exit(1);
}

void finish(const Result<std::string>& outcome) {
  if (!outcome) fail(outcome.error().message);
  printLine(outcome.value());
}

void printLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

}  // namespace corvana::cli
