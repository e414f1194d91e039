#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/render_engine/av_handles.h"
#include "platform/render_engine/output/frame_grid.h"
#include "platform/render_engine/output/segments.h"

namespace corvana::media::engine {

// What a reader of the encoded video needs, the same for every segment:
// the picture size, the clock, the decoder configuration (SPS and PPS) and
// how many pictures the decoder holds back for reordering.
struct VideoStreamSetup {
  int width = 0;
  int height = 0;
  std::int32_t timescale = 0;
  FrameRate rate;
  std::vector<std::uint8_t> extradata;
  int reorderDepth = 0;

  bool operator==(const VideoStreamSetup&) const = default;
};

// An encoded picture in the grid's ticks, with its decode time set.
using PacketSink = std::function<Status(AVPacket& packet)>;

// H.264 High, 8-bit 4:2:0, BT.709 tags, libx264 preset medium at CRF 18,
// encoded segment by segment (segments.h): at the first frame of a segment a
// fresh encoder starts, at its last it is drained and closed. Its settings
// never depend on the machine: a fixed number of frame threads, no
// lookahead thread and an instruction set pinned to a level, so that the
// bytes of a segment depend only on its pictures (and the level). Decode times are laid on the
// grid: the i-th packet of a segment starting at frame s decodes at frame s + i - reorder depth, so
// segments follow one another without a gap or an overlap.
class SegmentEncoder {
 public:
  SegmentEncoder(int width, int height, const FrameGrid& grid);

  // The setup every segment's encoder writes, asked of an encoder opened
  // for the purpose. Fails (unsupported) without libx264.
  static Result<VideoStreamSetup> describe(int width, int height, const FrameGrid& grid);
  // The instruction set the encoder is held to on this machine ("AVX2",
  // "SSE2", "as detected"): machines at the same level encode the same bytes.
  static std::string instructionSet();

  // Frame k of the grid; frames come in order, from the first frame of a
  // segment on. Finished packets go to `sink` in decode order.
  Status encode(AVFrame& frame, std::int64_t k, const PacketSink& sink);

 private:
  Status start(std::int64_t k);
  Status drain(const PacketSink& sink);

  int width_;
  int height_;
  FrameGrid grid_;
  ff::CodecContext encoder_;
  FrameSpan segment_;
  std::int64_t packetsOfSegment_ = 0;
  ff::Packet packet_ = ff::makePacket();
};

}  // namespace corvana::media::engine
