#include "platform/graphics/pixel_memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace corvana::graphics {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kRowAlign = 64;
// Below this a block shares the heap's pages.
constexpr std::size_t kMappedFrom = std::size_t{1} << 20;

std::size_t mappedSize(std::size_t size) {
  return (size + kHugePage - 1) & ~(kHugePage - 1);
}

}  // namespace

void* allocatePixelMemory(std::size_t size) {
  if (size < kMappedFrom) {
    // Aligned for the widest vector stores that decoders and converters use.
    const std::size_t rounded = (size + kRowAlign - 1) & ~(kRowAlign - 1);
    return std::aligned_alloc(kRowAlign, rounded == 0 ? kRowAlign : rounded);
  }
  const std::size_t length = mappedSize(size);
  // Map one huge page more than needed and trim the ends, so that the block
  // starts on a huge-page boundary.
  void* raw =
      mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  if (aligned > start) munmap(raw, aligned - start);
  const std::uintptr_t end = start + length + kHugePage;
  if (end > aligned + length)
    munmap(reinterpret_cast<void*>(aligned + length), end - aligned - length);
  auto* memory = reinterpret_cast<void*>(aligned);
  // Only advice: without transparent huge pages this changes nothing.
  madvise(memory, length, MADV_HUGEPAGE);
  return memory;
}

void freePixelMemory(void* memory, std::size_t size) {
  if (memory == nullptr) return;
  if (size < kMappedFrom) {
    std::free(memory);
    return;
  }
  munmap(memory, mappedSize(size));
}

}  // namespace corvana::graphics
