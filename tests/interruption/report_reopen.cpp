// Preloaded into the tool by the interruption tests. Says so with one byte on
// descriptor 3 whenever a temporary output (".part") is opened by its name
// to be created or written other than by its one exclusive creation: the
// interruption handler removes the temporary file by name, and an open like
// that would create it again, to be left behind when the process ends.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>

namespace {

void reportReopen(const char* path, int flags) {
  if (path == nullptr || (flags & O_CREAT) == 0 || (flags & O_EXCL) != 0) return;
  const std::size_t length = std::strlen(path);
  if (length < 5 || std::strcmp(path + length - 5, ".part") != 0) return;
  const char reopened = 'r';
  [[maybe_unused]] const ssize_t ignored = write(3, &reopened, 1);
}

mode_t modeOf(int flags, va_list arguments) {
  return (flags & O_CREAT) != 0 ? static_cast<mode_t>(va_arg(arguments, unsigned)) : 0;
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeOf(flags, arguments);
  va_end(arguments);
  reportReopen(path, flags);
  using Open = int (*)(const char*, int, ...);
  static const auto real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "open"));
  return real(path, flags, mode);
}

// The same function under its large-file name, which callers built with
// 64-bit offsets reach (glibc's two names are one function on 64-bit systems).
extern "C" int open64(const char* path, int flags, ...) __attribute__((alias("open")));

extern "C" int openat(int directory, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeOf(flags, arguments);
  va_end(arguments);
  reportReopen(path, flags);
  using OpenAt = int (*)(int, const char*, int, ...);
  return reinterpret_cast<OpenAt>(dlsym(RTLD_NEXT, "openat"))(directory, path, flags, mode);
}
