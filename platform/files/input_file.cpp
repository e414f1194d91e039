/*
 * Both functions ask stat about a path without opening it, following symbolic links: one turns the
 * file type into a pass or a refusal, the other turns size and modification time into text to
 * compare later.
 */
#include "platform/files/input_file.h"

#include <sys/stat.h>

#include <string>

namespace corvana::files {

Status checkInput(const std::string& path, InputReads reads) {
  const auto refused = [](const char* why) { return Error{ErrorKind::refused, why}; };
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return done();
  // With `once`, a pipe also gets through the two tests below and is accepted.
  if (S_ISFIFO(info.st_mode) && reads == InputReads::repeatedly) {
    return refused("cannot be read twice (it is a pipe)");
  }
  if (S_ISCHR(info.st_mode)) return refused("cannot be read as a file (it is a device)");
  if (S_ISSOCK(info.st_mode)) return refused("cannot be read as a file (it is a socket)");
  return done();
}

std::string fileVersion(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return "missing";
  return std::to_string(status.st_size) + " bytes, modified " +
         std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec);
}

}  // namespace corvana::files
