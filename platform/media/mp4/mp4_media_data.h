#pragma once
// Internal to the platform layer: the media data of a movie written as byte
// runs copied from the source files (in the kernel where it can) and bytes
// held in memory, one after another.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/result.h"

namespace corvana::media::mp4 {

class MediaDataWriter {
 public:
  // Writes to the file open at `output` from `offset` on; `target` names it
  // in errors.
  MediaDataWriter(int output, std::string target, std::uint64_t offset);

  // Appends `size` bytes of the file open at `source` (named `name` in
  // errors) from `offset`. A source that ends early or cannot be read is
  // damaged; an output that cannot be written a failed write.
  Status copy(int source, const std::string& name, std::uint64_t offset, std::uint64_t size);
  // Appends bytes held in memory.
  Status write(const std::uint8_t* data, std::size_t size);

  // Where the next byte goes.
  std::uint64_t offset() const { return offset_; }

 private:
  Status copyThroughMemory(int source, const std::string& name, std::uint64_t offset,
                           std::uint64_t size);

  int output_;
  std::string target_;
  std::uint64_t offset_;
  bool kernelCopy_ = true;
  std::vector<std::uint8_t> buffer_;
};

}  // namespace corvana::media::mp4
