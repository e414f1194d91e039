#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/files/output_file.h"
#include "platform/render_engine/av_handles.h"
#include "platform/render_engine/frame_grid.h"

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

  // Fails with a description naming the target ("out.mp4 is a directory",
  // "null is not a regular file", "cannot write out.mp4: Permission denied").
  bool open(const std::string& target, int width, int height, const FrameGrid& grid, bool withAudio,
            std::string& error);

  // Frame k of the grid (yuv420p of the open size).
  bool writeVideo(AVFrame& frame, std::int64_t k, std::string& error);
  // A block of planar float stereo samples with pts in samples.
  bool writeAudio(AVFrame& frame, std::string& error);
  // Flushes the encoders, completes the file and gives it the target's name.
  bool finish(std::string& error);

  // Called with the number of video frames handed to the muxer so far.
  void onVideoPacket(std::function<void(std::int64_t)> callback) {
    onVideoPacket_ = std::move(callback);
  }

 private:
  bool openVideo(int width, int height, std::string& error);
  bool openAudio(std::string& error);
  bool drain(AVCodecContext* codec, AVStream* stream, std::string& error);
  std::string writeFailure(int code) const;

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
