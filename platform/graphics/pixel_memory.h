#pragma once

#include <cstddef>
#include <new>

namespace corvana::graphics {

// Memory for whole pictures. Large blocks are mapped on their own and backed
// by huge pages where the system allows it: a full-HD picture then costs a
// couple of page faults instead of a few thousand, which on virtual machines
// is most of the time a frame grab takes. Small blocks come from the heap.
// Every block is aligned to 64 bytes. Freeing needs the size that was asked
// for.
void* allocatePixelMemory(std::size_t size);
void freePixelMemory(void* memory, std::size_t size);

// For containers of pixels.
template <class T>
struct PixelAllocator {
  using value_type = T;

  PixelAllocator() = default;
  template <class U>
  PixelAllocator(const PixelAllocator<U>&) noexcept {}

  T* allocate(std::size_t count) {
    void* memory = allocatePixelMemory(count * sizeof(T));
    if (memory == nullptr) throw std::bad_alloc();
    return static_cast<T*>(memory);
  }
  void deallocate(T* memory, std::size_t count) noexcept {
    freePixelMemory(memory, count * sizeof(T));
  }

  template <class U>
  bool operator==(const PixelAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace corvana::graphics
