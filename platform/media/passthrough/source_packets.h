#pragma once
// Internal to the platform layer: the compressed packets of one stream of a
// source file in decode order, read through the demuxer or taken from the
// file's index without reading any media data.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/result.h"
#include "platform/media/ffmpeg/ffmpeg.h"
#include "platform/media/model/asset.h"
#include "platform/media/passthrough/copy_sample.h"

namespace corvana::media {

class Mp4SourceIndex;

class SourcePackets {
 public:
  virtual ~SourcePackets() = default;

  virtual AVRational timeBase() const = 0;
  // The stream's start time, or 0 when it is not known.
  virtual std::int64_t startTime() const = 0;
  // Where the source's own edit list stops presenting the stream, when the
  // container says so.
  virtual std::optional<std::int64_t> presentationEnd() const { return std::nullopt; }
  // Whether the stream's presentation times are worked out here rather than
  // read from the container (AVI's reference frames, which it leaves
  // untimed): the container's stated length then knows nothing of when the
  // last frames are shown.
  virtual bool timesPresentationItself() const { return false; }
  // Moves to the key frame at or before the decode time `time`, as the
  // demuxer's backward seek finds it; false when the stream cannot seek.
  virtual bool seek(std::int64_t time) = 0;
  // Back to the stream's first packet.
  virtual Status rewind() = 0;
  // The next sample, or the end of the stream, or why the file cannot be
  // read further.
  virtual Result<CopySample> next() = 0;
};

// How a passthrough export gets the packets of one stream of a source.
using SourcePacketsOpener =
    std::function<Result<std::unique_ptr<SourcePackets>>(const Asset& source, int streamIndex)>;

// Packets read from the demuxer the source's asset opened, which other
// streams' packets may be read from at the same time.
Result<std::unique_ptr<SourcePackets>> openDemuxedPackets(const Asset& source, int streamIndex);

// Samples described by `index` (which must outlive them): each says where
// its bytes lie in the source, so that they can be copied from there later,
// and none is read. Their times count from where the media of `source`
// starts (Asset::timelineStart), and they belong to that use of the file,
// told from others of the same file (see IndexedBytes).
std::unique_ptr<SourcePackets> indexedPackets(const Mp4SourceIndex& index, int streamIndex,
                                              const Asset& source);

// Positions `packets` so that the next sample of the stream is a key frame
// that starts at or before `limit`, and returns that sample. A backward seek
// alone can land on a key frame that decodes before `limit` but is shown
// after it, so the seek moves earlier until the frame found qualifies.
// Nothing when reading has to start from the beginning.
Result<std::optional<CopySample>> seekToKeyFrame(SourcePackets& packets, std::int64_t target,
                                                 std::int64_t limit);

}  // namespace corvana::media
