#pragma once

#include <string>

#include "platform/base/result.h"

namespace corvana::files {

// Unlinks a regular file or a symbolic link (the link itself) at `path`.
// Anything else (a directory, a device, nothing) is left alone, and the
// outcome is never reported: the write that follows reports what is wrong.
void removeIfExists(const std::string& path);

// True when both paths exist and name the same file (same device and inode),
// whatever links or spellings lead there.
bool isSameFile(const std::string& a, const std::string& b);

// Refuses to let a finished file be renamed over `path` when that would
// replace what is never replaced: "<path> is a directory" or "<path> is not
// a regular file" (a device, a pipe, a socket). Done when nothing is there
// or a regular file or a symbolic link is.
Status checkTarget(const std::string& path);

// Refuses an export's output before any work rather than at the final
// rename: "no output file was given", or what `checkTarget` says.
Status checkOutput(const std::string& path);

// Where a plain write to `path` would land: symbolic links are followed to
// their final target, which need not exist yet.
std::string resolveWriteTarget(const std::string& path);

// A file written beside its target under a temporary name and renamed over
// the target only when complete, so that readers never see half a file.
// While it exists it is removed if the process is interrupted; a temporary
// file that is not committed is removed when this object goes away.
class TemporaryOutput {
 public:
  // Fails with "<target>: <reason>" (write failed) when the file cannot be
  // created.
  static Result<TemporaryOutput> create(const std::string& target);

  TemporaryOutput(TemporaryOutput&& other) noexcept;
  TemporaryOutput& operator=(TemporaryOutput&&) = delete;
  TemporaryOutput(const TemporaryOutput&) = delete;
  ~TemporaryOutput();

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  const std::string& target() const { return target_; }

  // Writes all of `size` bytes; fails with "<target>: <reason>".
  Status write(const void* data, std::size_t size);
  // Gives the file the permission bits of the file now at the target, if any.
  void keepTargetPermissions();
  // Flushes, closes and renames over the target, unless the target is one
  // that `checkTarget` refuses: that is refused with its sentence. Other
  // failures are failed writes of "<target>: <reason>".
  Status commit();

 private:
  TemporaryOutput(std::string target, std::string path, int fd);
  void discard();

  std::string target_;
  std::string path_;
  int fd_ = -1;
};

}  // namespace corvana::files
