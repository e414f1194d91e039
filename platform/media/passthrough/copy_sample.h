#pragma once
// Internal to the platform layer: one compressed sample of a source stream
// on its way through a copy. A demuxer's packet brings its bytes along; a
// sample listed in an MPEG-4 index only says where its bytes lie, and they
// are read, into a packet of their own, only where the output needs them.

#include <cstdint>
#include <variant>

#include "platform/base/result.h"
#include "platform/media/ffmpeg/ffmpeg.h"

namespace corvana::media {

class Mp4SourceIndex;
struct IndexedSample;

// Where the bytes of a sample from an index lie in its source file.
struct IndexedBytes {
  const Mp4SourceIndex* index = nullptr;
  std::int64_t pos = 0;
  std::uint32_t size = 0;
  // Which use of the source the sample belongs to (its asset: a file joined
  // twice is two), so that the media data keeps each one's samples together.
  const void* origin = nullptr;
};

struct CopySample {
  // A demuxed packet (or one made here, as silence is): its times and flags
  // become the sample's, and its bytes go with it.
  explicit CopySample(ff::Packet packet);
  // A sample of `index`, in the stream's time base, for the use `origin`.
  CopySample(const Mp4SourceIndex& index, const IndexedSample& sample, const void* origin);

  // In the stream's time base as read, in the output track's once the
  // reader has placed the sample; AV_NOPTS_VALUE where the source has none.
  std::int64_t pts = AV_NOPTS_VALUE;
  std::int64_t dts = AV_NOPTS_VALUE;
  std::int64_t duration = 0;
  int flags = 0;  // AV_PKT_FLAG_KEY, AV_PKT_FLAG_DISCARD... as a demuxed packet has them
  std::variant<ff::Packet, IndexedBytes> bytes;

  std::uint32_t size() const;
  bool isKey() const { return (flags & AV_PKT_FLAG_KEY) != 0; }
  // The time on screen, and when it is decoded, each standing in for the
  // other where the container stores only one.
  std::int64_t presentationTime() const { return pts != AV_NOPTS_VALUE ? pts : dts; }
  std::int64_t decodeTime() const { return dts != AV_NOPTS_VALUE ? dts : pts; }
};

// The sample as a packet for a muxer: its bytes (read from the source when
// an index listed it), its times and flags, and no side data.
Result<ff::Packet> toPacket(CopySample sample);

}  // namespace corvana::media
