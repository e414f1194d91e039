// Preloaded into the tool by the input-opening tests: counts how often the
// file named by CORVANA_TEST_OPENS_OF is opened, as a demuxer
// (avformat_open_input on "file:<path>") and as any descriptor at all (every
// open and openat of the path, the demuxer's own among them), and writes
//   demuxers <n>
//   descriptors <n>
// to the file named by CORVANA_TEST_OPENS_REPORT when the process exits.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Incomplete types are enough, as the wrapper below only passes these pointers on.
struct AVFormatContext;
struct AVInputFormat;
struct AVDictionary;

namespace {

// Atomic, because the wrapped calls may come from several threads.
std::atomic<int> demuxers{0};
std::atomic<int> descriptors{0};

const char* watched() {
  static const char* path = std::getenv("CORVANA_TEST_OPENS_OF");
  return path;
}

// Compares the text of the paths, so another spelling of the same file, such as a relative path or
// a link, is not counted. With the variable unset nothing matches.
bool isWatched(const char* path) {
  return path != nullptr && watched() != nullptr && std::strcmp(path, watched()) == 0;
}

// RTLD_NEXT searches the libraries loaded after this one, so a wrapper reaches the real function
// and not itself.
template <class Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

mode_t modeOf(int flags, va_list arguments) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

// Takes the result of the finished call, so a failed open is not counted, and hands the descriptor
// back unchanged.
int counted(const char* path, int fd) {
  if (fd >= 0 && isWatched(path)) descriptors.fetch_add(1);
  return fd;
}

// Runs on a normal exit, but not when a signal kills the process or it leaves through _exit.
__attribute__((destructor)) void report() {
  const char* target = std::getenv("CORVANA_TEST_OPENS_REPORT");
  if (target == nullptr) return;
  // Bypasses the wrapper below, so writing the report cannot change the counts.
  static const auto realOpen = next<int (*)(const char*, int, ...)>("open");
  const int fd = realOpen(target, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char text[96];
  const int length = std::snprintf(text, sizeof text, "demuxers %d\ndescriptors %d\n",
                                   demuxers.load(), descriptors.load());
  // The negation uses the result, since GCC can warn about an ignored write even under a plain
  // cast to void.
  if (length > 0) (void)!write(fd, text, static_cast<std::size_t>(length));
  close(fd);
}

}  // namespace

extern "C" int avformat_open_input(AVFormatContext** context, const char* url,
                                   const AVInputFormat* format, AVDictionary** options) {
  // "file:/a/b.mp4" is compared as "/a/b.mp4"; a URL without the prefix is not counted. The count
  // goes up before the real call, so failed attempts are included, unlike with descriptors.
  if (url != nullptr && std::strncmp(url, "file:", 5) == 0 && isWatched(url + 5)) {
    demuxers.fetch_add(1);
  }
  static const auto real =
      next<int (*)(AVFormatContext**, const char*, const AVInputFormat*, AVDictionary**)>(
          "avformat_open_input");
  return real(context, url, format, options);
}

extern "C" int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeOf(flags, arguments);
  va_end(arguments);
  static const auto real = next<int (*)(const char*, int, ...)>("open");
  return counted(path, real(path, flags, mode));
}

// The C library exports the 64-bit names as symbols of their own, so callers built for large files
// would bypass the wrapper above.
extern "C" int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeOf(flags, arguments);
  va_end(arguments);
  static const auto real = next<int (*)(const char*, int, ...)>("open64");
  return counted(path, real(path, flags, mode));
}

extern "C" int openat(int directory, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeOf(flags, arguments);
  va_end(arguments);
  static const auto real = next<int (*)(int, const char*, int, ...)>("openat");
  // The path is matched as given, without resolving it against the directory.
  return counted(path, real(directory, path, flags, mode));
}

extern "C" int openat64(int directory, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeOf(flags, arguments);
  va_end(arguments);
  static const auto real = next<int (*)(int, const char*, int, ...)>("openat64");
  return counted(path, real(directory, path, flags, mode));
}

// Fortified glibc headers can turn an open without a mode into this call, which is why it takes
// none.
extern "C" int __open_2(const char* path, int flags) {
  static const auto real = next<int (*)(const char*, int)>("__open_2");
  return counted(path, real(path, flags));
}

extern "C" int __open64_2(const char* path, int flags) {
  static const auto real = next<int (*)(const char*, int)>("__open64_2");
  return counted(path, real(path, flags));
}
