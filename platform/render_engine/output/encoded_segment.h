#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/base/result.h"
#include "platform/render_engine/av_handles.h"
#include "platform/render_engine/output/segment_encoder.h"

namespace corvana::media::engine {

// One segment's encoded pictures, kept until the writer takes them in
// order: in memory, or in an unnamed temporary file once `spill` moved them
// there (such a file has no name to leave behind and vanishes when closed).
// Only what the movie and the part files keep of a packet is held: its
// bytes, times and flags.
class EncodedSegment {
 public:
  EncodedSegment() = default;
  EncodedSegment(EncodedSegment&&) = default;
  EncodedSegment& operator=(EncodedSegment&&) = default;

  Status append(const AVPacket& packet);
  std::int64_t pictures() const { return static_cast<std::int64_t>(pictures_.size()); }
  // Bytes held in memory.
  std::size_t bytesInMemory() const { return bytes_.capacity(); }
  // Moves the pictures' bytes to a temporary file.
  Status spill();
  // Hands every picture to `sink` in order.
  Status replay(const PacketSink& sink);

 private:
  struct Picture {
    std::int64_t pts = 0;
    std::int64_t dts = 0;
    std::int64_t duration = 0;
    int flags = 0;
    std::size_t offset = 0;
    std::size_t size = 0;
  };
  struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };

  std::vector<Picture> pictures_;
  std::vector<std::uint8_t> bytes_;
  std::unique_ptr<std::FILE, FileCloser> spilled_;
};

}  // namespace corvana::media::engine
