#pragma once
// Internal to the platform layer: what an asset holds open of its file for
// everything the command does with it afterwards: the one demuxer
// (ff::SharedInput), a plain descriptor for reading MPEG-4 boxes and
// copying samples' bytes, and the MPEG-4 index, built once.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/media/ffmpeg/shared_input.h"

namespace corvana::media {

class Mp4SourceIndex;

class AssetSource {
 public:
  explicit AssetSource(std::shared_ptr<ff::SharedInput> input);
  ~AssetSource();
  AssetSource(const AssetSource&) = delete;
  AssetSource& operator=(const AssetSource&) = delete;

  const std::string& path() const { return input_->path(); }
  ff::SharedInput& input() const { return *input_; }

  // Whether the file is a fragmented MPEG-4 file (see Mp4SourceIndex).
  bool isFragmented();
  // What an MPEG-4 file's headers state of its length: the movie's, in
  // AV_TIME_BASE units, rounded as the demuxer rounds it, and where each
  // stream's track ends (its edit list, from the movie's start), in the
  // stream's ticks, by stream index. Nothing for other files and where the
  // movie header does not say (see Mp4SourceIndex::statedLength).
  struct StatedLengths {
    std::int64_t movie = 0;
    std::map<int, std::int64_t> trackEnds;
  };
  std::optional<StatedLengths> statedLengths();
  // Whether the MPEG-4 file's tracks are placed by edit lists (true when it
  // cannot tell, or for other files). Read once: it parses the movie box.
  bool hasEditLists();
  // The MPEG-4 index of `streams`, built on first use and kept: an index
  // built for more streams serves fewer. The error says why there is none.
  Result<const Mp4SourceIndex*> index(std::vector<int> streams);

 private:
  struct Built;

  // The plain descriptor, opened on first use; -1 when the file is not an
  // MPEG-4 file or not a regular file, or cannot be opened.
  int descriptor();

  std::shared_ptr<ff::SharedInput> input_;
  int fd_ = -1;
  bool fdTried_ = false;
  std::optional<bool> hasEditLists_;
  std::vector<Built> built_;
};

}  // namespace corvana::media
