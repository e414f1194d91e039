#include "platform/base/memory_room.h"

#include <sys/mman.h>

namespace corvana::base {

bool addressSpaceHolds(std::size_t bytes) {
  if (bytes == 0) return true;
  // Writable and private, as an allocation is, so that the kernel counts it
  // against the same limits; never touched, so it costs no pages.
  void* room = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (room == MAP_FAILED) return false;
  munmap(room, bytes);
  return true;
}

}  // namespace corvana::base
