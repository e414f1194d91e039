#pragma once
// Internal to the platform layer: the boxes that describe a movie's streams
// (track headers, handlers, sample descriptions with their codec
// configuration), as libavformat's MP4 muxer writes them, without samples.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/media/ffmpeg/ffmpeg.h"
#include "platform/media/mp4/mp4_box.h"

namespace corvana::media::mp4 {

struct StreamBoxes {
  Box movieHeader;  // mvhd
  // One trak per stream, in stream order: tkhd, then mdia (mdhd, hdlr, minf
  // with the media header, dinf, and an stbl holding only the stsd).
  std::vector<Box> tracks;
  std::optional<Box> userData;  // udta, when the muxer writes one
  // Each track's time scale, as 1 / scale.
  std::vector<AVRational> timeBases;
};

// Whether the muxer describes a stream of this codec only from its first
// packet's bytes (AC-3 and E-AC-3 keep their set-up in each frame's header, TrueHD in
// its major sync).
bool describedFromFirstPacket(AVCodecID codec);

// Whether a TrueHD (or MLP) access unit opens with a major sync, the only
// place its stream states its format (and where a decoder can start); the
// units between do not. The muxer describes the stream from one.
bool opensWithMajorSync(const AVPacket& packet);

// TrueHD states its format at least every 128 access units.
inline constexpr std::size_t kTrueHdSyncDistance = 128;

// Describes the streams and metadata of `output`, an MP4 muxer context with
// no I/O of its own that has not written anything yet. `output` is used up:
// it cannot write a file afterwards. `firstPackets` holds, by stream, the
// first packet of each stream that describedFromFirstPacket() names (null
// for the others; may be empty when there are none). Fails when the muxer
// cannot describe the streams, with its reason, which names no file.
Result<StreamBoxes> describeStreams(AVFormatContext* output,
                                    const std::vector<const AVPacket*>& firstPackets);

}  // namespace corvana::media::mp4
