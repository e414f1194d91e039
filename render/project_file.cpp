/*
 * Reads a project file into memory under a size limit and turns its text into a ProjectSpec.
 * loadProject hands what readProjectFile returns to loadProjectText, which decodes it and refuses
 * a project without clips. Reading and decoding errors each get their own prefix on the way out.
 */
#include "render/project_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files/descriptor_io.h"

#include "render/project_decoder.h"

namespace corvana::render {
namespace {

// Closes the descriptor on every way out.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

Error failure(const std::string& path, const std::string& reason,
              ErrorKind kind = ErrorKind::cannotOpen) {
  return {kind, path + ": " + reason};
}

std::string tooLarge() {
  return "too large (more than " + std::to_string(kMaxProjectFileBytes / (1024 * 1024)) + " MiB)";
}

}  // namespace

Result<std::string> readProjectFile(const std::string& path) {
  Descriptor file;
  do {
    // A signal can interrupt open, for instance on a pipe with no writer yet; that is retried, not
    // reported.
    file.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (file.fd < 0 && errno == EINTR);
  if (file.fd < 0) return failure(path, std::strerror(errno));

  struct stat info {};
  if (fstat(file.fd, &info) != 0) return failure(path, std::strerror(errno));
  // Opening a directory read-only succeeds, so it has to be turned away here.
  if (S_ISDIR(info.st_mode)) return failure(path, std::strerror(EISDIR));
  // A regular file says its size up front; streams are measured as they are
  // read, one byte past the limit at most.
  if (S_ISREG(info.st_mode) && static_cast<std::size_t>(info.st_size) > kMaxProjectFileBytes) {
    return failure(path, tooLarge(), ErrorKind::refused);
  }

  std::string bytes;
  // Only a hint that saves regrowing; the loop below still reads to the end.
  if (S_ISREG(info.st_mode)) bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t count = files::readSome(file.fd, buffer, sizeof buffer);
    if (count < 0) return failure(path, std::strerror(errno));
    if (count == 0) break;
    // Tested before appending, so bytes never exceeds the limit, even when a regular file grows
    // after fstat. Exactly 16 MiB still passes.
    if (bytes.size() + static_cast<std::size_t>(count) > kMaxProjectFileBytes) {
      return failure(path, tooLarge(), ErrorKind::refused);
    }
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
  return bytes;
}

Result<ProjectSpec> loadProject(const std::string& path) {
  auto file = readProjectFile(path);
  if (!file) return prefixed("cannot read project: ", std::move(file).takeError());
  return loadProjectText(*file);
}

Result<ProjectSpec> loadProjectText(const std::string& text) {
  auto decoded = decodeProject(text);
  if (!decoded) return prefixed("bad project json: ", std::move(decoded).takeError());
  if (decoded->clips.empty()) return Error{ErrorKind::refused, "no clips"};
  return decoded;
}

}  // namespace corvana::render
