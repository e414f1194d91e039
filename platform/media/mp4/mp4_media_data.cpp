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

std::string truncated(const std::string& name) {
  return name + ": the file is damaged or incomplete";
}

}  // namespace

MediaDataWriter::MediaDataWriter(int output, std::string target, std::uint64_t offset)
    : output_(output), target_(std::move(target)), offset_(offset) {}

bool MediaDataWriter::copy(int source, const std::string& name, std::uint64_t offset,
                           std::uint64_t size, std::string& error) {
  while (size > 0 && kernelCopy_) {
    auto in = static_cast<off_t>(offset);
    auto out = static_cast<off_t>(offset_);
    const ssize_t n = copy_file_range(source, &in, output_, &out,
                                      static_cast<std::size_t>(std::min(size, kKernelChunk)), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) {
      error = truncated(name);
      return false;
    }
    if (n < 0) {
      // The file systems cannot copy between these files, or the copy failed
      // on one side: carry on through memory, which also tells which side.
      kernelCopy_ = false;
      break;
    }
    offset += static_cast<std::uint64_t>(n);
    offset_ += static_cast<std::uint64_t>(n);
    size -= static_cast<std::uint64_t>(n);
  }
  return size == 0 || copyThroughMemory(source, name, offset, size, error);
}

bool MediaDataWriter::copyThroughMemory(int source, const std::string& name, std::uint64_t offset,
                                        std::uint64_t size, std::string& error) {
  if (buffer_.empty()) buffer_.resize(kBufferSize);
  while (size > 0) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, buffer_.size()));
    if (const int code = files::readAllAt(source, buffer_.data(), want, offset); code != 0) {
      error = code == files::kEndOfFile ? truncated(name) : name + ": " + std::strerror(code);
      return false;
    }
    if (!write(buffer_.data(), want, error)) return false;
    offset += want;
    size -= want;
  }
  return true;
}

bool MediaDataWriter::write(const std::uint8_t* data, std::size_t size, std::string& error) {
  if (const int code = files::writeAllAt(output_, data, size, offset_); code != 0) {
    error = target_ + ": " + std::strerror(code);
    return false;
  }
  offset_ += size;
  return true;
}

}  // namespace corvana::media::mp4
