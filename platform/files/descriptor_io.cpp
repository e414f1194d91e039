/*
 * Repeats the system calls when a signal interrupts them and, for whole transfers, moves on by the
 * count each call reports. Both positioned transfers share one loop and differ in the call and in
 * the code returned when nothing moves.
 */
#include "platform/files/descriptor_io.h"

#include <unistd.h>

#include <cerrno>

namespace corvana::files {

int writeAll(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

namespace {

// Moves `size` bytes at `offset` with `step` (pread or pwrite) until all have
// moved; a step that moves nothing ends it with `atNothing`.
template <class Byte, class Step>
int transferAt(int fd, Byte* bytes, std::size_t size, std::uint64_t offset, Step step,
               int atNothing) {
  while (size > 0) {
    // If 60 of 100 bytes move at offset 0, the next call asks for 40 at offset 60. A size of 0
    // makes no call and succeeds.
    const ssize_t n = step(fd, bytes, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return atNothing;
    bytes += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return 0;
}

}  // namespace

int writeAllAt(int fd, const void* data, std::size_t size, std::uint64_t offset) {
  return transferAt(fd, static_cast<const char*>(data), size, offset, ::pwrite, EIO);
}

int readAllAt(int fd, void* data, std::size_t size, std::uint64_t offset) {
  // Being negative, kEndOfFile cannot be confused with an errno value, which is positive.
  return transferAt(fd, static_cast<char*>(data), size, offset, ::pread, kEndOfFile);
}

ssize_t readSome(int fd, void* data, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, data, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

}  // namespace corvana::files
