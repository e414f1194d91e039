// Preloaded into the tool by the interruption tests. The rename that would
// commit a finished temporary output (".part") over its target never
// happens: the process says so with one byte on descriptor 3 and waits for
// the signal the test sends. Every other rename goes through.
#include <dlfcn.h>
#include <unistd.h>

#include <cstring>

extern "C" int rename(const char* from, const char* to) noexcept {
  const std::size_t length = std::strlen(from);
  if (length >= 5 && std::strcmp(from + length - 5, ".part") == 0) {
    const char held = 'h';
    [[maybe_unused]] const ssize_t ignored = write(3, &held, 1);
    for (;;) pause();
  }
  using Rename = int (*)(const char*, const char*);
  static const auto next = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
  return next(from, to);
}
