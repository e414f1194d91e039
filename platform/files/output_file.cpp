/*
 * Writes output under a hidden temporary name in the target's own directory and moves it into
 * place with rename, which cannot cross filesystems. TemporaryOutput::create tells the interrupt
 * handler the path and opens the file; commit closes it, checks the target and renames. The
 * destructor and commit's failures go through discard. An empty path_ and a negative fd_ mark what
 * has already been given up, so discarding twice does nothing. The free functions answer questions
 * about paths and keep no state.
 */
#include "platform/files/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "platform/files/descriptor_io.h"

#include "platform/files/interrupt.h"

namespace corvana::files {
namespace {

std::string reason(int code) {
  return std::strerror(code);
}

// The directory part of a path as the kernel would resolve it ("." for a bare
// name), and the last component.
std::string directoryOf(const std::string& path) {
  // "a/b.mp4" gives "a", "/b.mp4" gives "/" and "b.mp4" gives ".".
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string randomSuffix() {
  static std::mt19937_64 generator{std::random_device{}() ^ static_cast<std::uint64_t>(getpid())};
  static const char digits[] = "0123456789abcdef";
  std::string suffix;
  std::uint64_t bits = generator();
  // Each digit takes four bits, so the twelve digits use the low 48 bits of one draw.
  for (int i = 0; i < 12; ++i, bits >>= 4) suffix += digits[bits & 15];
  return suffix;
}

}  // namespace

void removeIfExists(const std::string& path) {
  if (path.empty()) return;
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return;
  if (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)) unlink(path.c_str());
}

bool isSameFile(const std::string& a, const std::string& b) {
  struct stat first {
  }, second{};
  if (stat(a.c_str(), &first) != 0 || stat(b.c_str(), &second) != 0) return false;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

Status checkTarget(const std::string& path) {
  struct stat info {};
  // lstat judges a link itself, so a link to a directory passes: rename replaces the link, not
  // what it points to.
  if (path.empty() || lstat(path.c_str(), &info) != 0) return done();
  if (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)) return done();
  // Renaming over /dev/null or a pipe would replace it for everyone.
  return Error{ErrorKind::refused,
               path + (S_ISDIR(info.st_mode) ? " is a directory" : " is not a regular file")};
}

Status checkOutput(const std::string& path) {
  if (path.empty()) return Error{ErrorKind::refused, "no output file was given"};
  return checkTarget(path);
}

std::string resolveWriteTarget(const std::string& path) {
  std::string current = path;
  // The kernel gives up after 40 links; so do we, leaving the write to fail.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info {};
    if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
    // The extra byte reveals truncation: a link of 10 bytes gets a buffer of 11, and a readlink
    // that fills all 11 means the text may be cut, so the link is not followed.
    std::string link(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 256) + 1, '\0');
    const ssize_t n = readlink(current.c_str(), link.data(), link.size());
    if (n < 0 || static_cast<std::size_t>(n) >= link.size()) return current;
    link.resize(static_cast<std::size_t>(n));
    if (link.empty()) return current;
    // A relative link counts from the directory that holds it: "c/d" read from "/a/b" becomes
    // "/a/c/d".
    current = link.front() == '/' ? link : directoryOf(current) + "/" + link;
  }
  return current;
}

Result<TemporaryOutput> TemporaryOutput::create(const std::string& target) {
  const std::string directory = directoryOf(target);
  // A short stem of the target's name keeps the temporary name under the
  // file-name limit while still telling a reader what it belongs to.
  const std::string stem = baseOf(target).substr(0, 64);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate = directory + "/." + stem + "." + randomSuffix() + ".part";
    // Registered before the open, so that an interruption just after the file appears already
    // finds its path.
    registerTemporaryFile(candidate);
    // O_EXCL makes the open fail with EEXIST rather than reuse a file or link already there; only
    // that error leads to another name.
    const int fd = open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return TemporaryOutput(target, candidate, fd);
    const int code = errno;
    unregisterTemporaryFile();
    if (code != EEXIST) return Error{ErrorKind::writeFailed, target + ": " + reason(code)};
  }
  return Error{ErrorKind::writeFailed, target + ": cannot find a free temporary name"};
}

TemporaryOutput::TemporaryOutput(std::string target, std::string path, int fd)
    : target_(std::move(target)), path_(std::move(path)), fd_(fd) {}

TemporaryOutput::TemporaryOutput(TemporaryOutput&& other) noexcept
    : target_(std::move(other.target_)), path_(std::move(other.path_)), fd_(other.fd_) {
  // The moved-from object must own nothing, or its destructor would close the descriptor and
  // unlink the file the new object still uses.
  other.fd_ = -1;
  other.path_.clear();
}

TemporaryOutput::~TemporaryOutput() {
  discard();
}

void TemporaryOutput::discard() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!path_.empty()) {
    // The path stays registered until the file is gone, so an interruption in between still
    // removes it.
    unlink(path_.c_str());
    unregisterTemporaryFile();
    path_.clear();
  }
}

Status TemporaryOutput::write(const void* data, std::size_t size) {
  if (const int code = writeAll(fd_, data, size); code != 0) {
    return Error{ErrorKind::writeFailed, target_ + ": " + reason(code)};
  }
  return done();
}

void TemporaryOutput::keepTargetPermissions() {
  struct stat info {};
  if (stat(target_.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    // Works on the open descriptor, so it has to come before commit. Unlike the mode given to
    // open, these bits are not reduced by the umask.
    fchmod(fd_, info.st_mode & 07777);
  }
}

Status TemporaryOutput::commit() {
  const int fd = fd_;
  // Given up before the close, so that discard cannot close the same number a second time, even
  // when the close fails.
  fd_ = -1;
  // Whatever fails, the temporary file goes.
  const auto failed = [this](Error error) {
    discard();
    return error;
  };
  if (close(fd) != 0) return failed({ErrorKind::writeFailed, target_ + ": " + reason(errno)});
  if (Status allowed = checkTarget(target_); !allowed) {
    return failed(std::move(allowed).takeError());
  }
  if (rename(path_.c_str(), target_.c_str()) != 0) {
    const int code = errno;
    if (code == EISDIR) return failed({ErrorKind::refused, target_ + " is a directory"});
    return failed({ErrorKind::writeFailed, target_ + ": " + reason(code)});
  }
  unregisterTemporaryFile();
  // The temporary name no longer exists after the rename; with the path empty, the destructor has
  // nothing left to unlink.
  path_.clear();
  return done();
}

}  // namespace corvana::files
