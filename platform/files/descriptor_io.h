#pragma once
// Whole transfers over a file descriptor. The system calls may move fewer
// bytes than asked, or be interrupted by a signal before moving any; these
// carry on until everything has moved or something has really failed.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace corvana::files {

// Every byte of `data`, at the descriptor's position. 0 when all are
// written, otherwise the errno value of the failure (EIO when the system
// writes nothing). Safe to call from a signal handler.
int writeAll(int fd, const void* data, std::size_t size);

// The same at `offset`, leaving the descriptor's position alone.
int writeAllAt(int fd, const void* data, std::size_t size, std::uint64_t offset);

// Exactly `size` bytes from `offset`. 0 when all are read, kEndOfFile when
// the file ends first, otherwise the errno value of the failure.
constexpr int kEndOfFile = -1;
int readAllAt(int fd, void* data, std::size_t size, std::uint64_t offset);

// One read at the descriptor's position: the bytes read, 0 at the end of the
// file, -1 with errno set on failure; never a read a signal interrupted.
ssize_t readSome(int fd, void* data, std::size_t size);

}  // namespace corvana::files
