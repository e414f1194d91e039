#include "platform/files/input_file.h"

#include <sys/stat.h>

namespace corvana::files {

std::string refusedInput(const std::string& path, InputReads reads) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return {};
  if (S_ISFIFO(info.st_mode)) {
    return reads == InputReads::once ? std::string() : "cannot be read twice (it is a pipe)";
  }
  if (S_ISCHR(info.st_mode)) return "cannot be read as a file (it is a device)";
  if (S_ISSOCK(info.st_mode)) return "cannot be read as a file (it is a socket)";
  return {};
}

}  // namespace corvana::files
