/*
 * Appends source bytes to one output and advances offset_ as they land. The copy starts in the
 * kernel and, when that fails, finishes through buffer_ with what is left. Once set false,
 * kernelCopy_ stays false, so later copies by the same writer go straight to memory. Reads and
 * writes name their own offsets, so the descriptors' file positions play no part.
 */
#include "platform/media/mp4/mp4_media_data.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/files/descriptor_io.h"

namespace corvana::media::mp4 {
namespace {

constexpr std::size_t kBufferSize = 4u << 20;
// copy_file_range moves at most this much per call anyway; asking for less
// keeps each call short.
constexpr std::uint64_t kKernelChunk = 1u << 30;

Error truncated(const std::string& name) {
  return {ErrorKind::damaged, name + ": the file is damaged or incomplete"};
}

}  // namespace

MediaDataWriter::MediaDataWriter(int output, std::string target, std::uint64_t offset)
    : output_(output), target_(std::move(target)), offset_(offset) {}

Status MediaDataWriter::copy(int source, const std::string& name, std::uint64_t offset,
                             std::uint64_t size) {
  // An interrupted call has moved nothing, so it is simply repeated. Zero bytes with size still
  // above 0 means the source ended early.
  while (size > 0 && kernelCopy_) {
    auto in = static_cast<off_t>(offset);
    auto out = static_cast<off_t>(offset_);
    const ssize_t n = copy_file_range(source, &in, output_, &out,
                                      static_cast<std::size_t>(std::min(size, kKernelChunk)), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return truncated(name);
    if (n < 0) {
      // The file systems cannot copy between these files, or the copy failed
      // on one side: carry on through memory, which also tells which side.
      kernelCopy_ = false;
      break;
    }
    // All three advance together, so a fallback after a partial copy resumes at the first byte not
    // yet copied.
    offset += static_cast<std::uint64_t>(n);
    offset_ += static_cast<std::uint64_t>(n);
    size -= static_cast<std::uint64_t>(n);
  }
  if (size == 0) return done();
  return copyThroughMemory(source, name, offset, size);
}

Status MediaDataWriter::copyThroughMemory(int source, const std::string& name, std::uint64_t offset,
                                          std::uint64_t size) {
  // The 4 MiB buffer is allocated on first need and kept for later copies.
  if (buffer_.empty()) buffer_.resize(kBufferSize);
  while (size > 0) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, buffer_.size()));
    if (const int code = files::readAllAt(source, buffer_.data(), want, offset); code != 0) {
      if (code == files::kEndOfFile) return truncated(name);
      return Error{ErrorKind::damaged, name + ": " + std::strerror(code)};
    }
    CORVANA_CHECK(write(buffer_.data(), want));
    offset += want;
    size -= want;
  }
  return done();
}

Status MediaDataWriter::write(const std::uint8_t* data, std::size_t size) {
  if (const int code = files::writeAllAt(output_, data, size, offset_); code != 0) {
    return Error{ErrorKind::writeFailed, target_ + ": " + std::strerror(code)};
  }
  // Only a complete write moves offset_.
  offset_ += size;
  return done();
}

}  // namespace corvana::media::mp4
