#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/base/result.h"
#include "platform/files/output_file.h"
#include "platform/render_engine/av_handles.h"
#include "platform/render_engine/output/frame_grid.h"

namespace corvana::media::engine {

// Encodes and writes the rendered movie: H.264 High (libx264, preset medium,
// CRF 18, 8-bit 4:2:0, BT.709 tags) and, when asked, AAC-LC 48 kHz stereo at
// 192 kb/s, in an MPEG-4 file whose index comes before the media data. The
// file is written beside the target under a temporary name and takes the
// target's name only when complete.
class MovieWriter {
 public:
  MovieWriter() = default;
  MovieWriter(const MovieWriter&) = delete;
  MovieWriter& operator=(const MovieWriter&) = delete;
  ~MovieWriter();

  // Fails with a description naming the target: `refused` for what may not
  // be written over ("out.mp4 is a directory", "null is not a regular
  // file"), `writeFailed` for a file that cannot be made ("cannot write
  // out.mp4: Permission denied"), `unsupported` for a missing encoder.
  Status open(const std::string& target, int width, int height, const FrameGrid& grid,
              bool withAudio);

  // Frame k of the grid (yuv420p of the open size).
  Status writeVideo(AVFrame& frame, std::int64_t k);
  // A block of planar float stereo samples with pts in samples.
  Status writeAudio(AVFrame& frame);
  // Flushes the encoders, completes the file and gives it the target's name.
  Status finish();

  // Called with the number of video frames handed to the muxer so far.
  void onVideoPacket(std::function<void(std::int64_t)> callback) {
    onVideoPacket_ = std::move(callback);
  }

 private:
  Status openVideo(int width, int height);
  Status openAudio();
  Status drain(AVCodecContext* codec, AVStream* stream);
  Error writeFailure(int code) const;

  std::string target_;
  FrameGrid grid_;
  std::optional<files::TemporaryOutput> temporary_;
  ff::FileOutput output_;
  ff::CodecContext video_;
  ff::CodecContext audio_;
  AVStream* videoStream_ = nullptr;
  AVStream* audioStream_ = nullptr;
  ff::Packet packet_ = ff::makePacket();
  std::int64_t videoPackets_ = 0;
  std::function<void(std::int64_t)> onVideoPacket_;
};

}  // namespace corvana::media::engine
