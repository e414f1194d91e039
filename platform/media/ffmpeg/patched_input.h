#pragma once
// Internal to the platform layer: a demuxer that reads a few bytes of its
// file other than they are stored, for files whose own index is wrong in a
// way that can be mended (a fragmented MPEG-4 file whose fragments give base
// offsets that ignore a box before them), so that every reader of the file
// sees the samples where they really are.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/result.h"

struct AVFormatContext;
struct AVDictionary;

namespace corvana::media::ff {

// Bytes a demuxer reads at `offset` in place of the stored ones.
struct BytePatch {
  std::uint64_t offset = 0;
  std::vector<std::uint8_t> bytes;
};

// Reads exactly `size` bytes of the file at `offset`; false when it cannot.
using ReadAt = std::function<bool(std::uint8_t* data, std::size_t size, std::uint64_t offset)>;

// What a file's demuxer must read differently, worked out by reading the
// file (of `size` bytes) through `read`: nothing for almost every file, and
// an error when the file cannot be read as media at all (its index points
// at bytes that hold none, and no mending fits).
using PatchFinder =
    std::function<Result<std::vector<BytePatch>>(const ReadAt& read, std::uint64_t size)>;

// Opens the file at `url` for demuxing through an I/O context of its own
// that reads the file with `patches` laid over it. `options` are the
// demuxer's, as avformat_open_input takes them. The context returned owns
// that I/O (see closePatchedInput).
Result<AVFormatContext*> openPatchedInput(const std::string& url, std::vector<BytePatch> patches,
                                          AVDictionary** options);

// Closes a demuxer that openPatchedInput made, and its I/O; false for any
// other (which the caller closes as usual).
bool closePatchedInput(AVFormatContext* context);

}  // namespace corvana::media::ff
