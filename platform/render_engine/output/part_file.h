#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/result.h"
#include "platform/files/output_file.h"
#include "platform/render_engine/av_handles.h"
#include "platform/render_engine/output/part_stamp.h"
#include "platform/render_engine/output/segment_encoder.h"
#include "platform/render_engine/output/segments.h"

namespace corvana::media::engine {

// Everything a part file says about itself before its pictures.
struct PartHeader {
  int index = 0;  // 1 to count
  int count = 0;
  std::int64_t totalFrames = 0;
  FrameSpan frames;
  VideoStreamSetup video;
  PartStamp stamp;
};

// A part file: a header, the part's encoded pictures as they will go into
// the movie (decode order, grid ticks) and a trailer that counts them and
// holds a CRC-32 of everything before it. It is written under a temporary
// name and takes its own only when complete, so a part that was killed
// leaves nothing to mistake for a finished one.
class PartFileWriter {
 public:
  // Fails like any output (refused target, file that cannot be made).
  static Result<PartFileWriter> create(const std::string& target, const PartHeader& header);

  Status write(const AVPacket& packet);
  Status finish();

 private:
  explicit PartFileWriter(files::TemporaryOutput output) : output_(std::move(output)) {}
  Status flush();

  files::TemporaryOutput output_;
  std::vector<std::uint8_t> buffer_;
  std::uint32_t crc_ = 0;
  std::uint64_t packets_ = 0;
};

// Reads a part file back. `open` reads and checks the whole file first:
// the header, every record, the count and the CRC; so a part that is
// missing (cannotOpen), cut short or damaged (damaged, saying which) is
// refused before anything is written.
class PartFileReader {
 public:
  static Result<PartFileReader> open(const std::string& path);

  const PartHeader& header() const { return header_; }
  // The next picture, or endOfStream after the last.
  Status next(AVPacket& packet);

 private:
  struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  using File = std::unique_ptr<std::FILE, FileCloser>;

  PartFileReader(File file, PartHeader header, long firstRecord, std::uint64_t packets)
      : file_(std::move(file)),
        header_(std::move(header)),
        firstRecord_(firstRecord),
        packets_(packets) {}

  File file_;
  PartHeader header_;
  long firstRecord_ = 0;
  std::uint64_t packets_ = 0;
  std::uint64_t read_ = 0;
  bool rewound_ = false;
};

}  // namespace corvana::media::engine
