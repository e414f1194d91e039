#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/base/result.h"
#include "platform/files/output_file.h"
#include "platform/media/mp4/mp4_movie_finish.h"
#include "platform/render_engine/av_handles.h"
#include "platform/render_engine/output/segment_encoder.h"

namespace corvana::media::engine {

// The movie's encoded sound: its stream's parameters and its packets in
// decode order, times in samples at kSampleRate.
class SoundPackets {
 public:
  virtual ~SoundPackets() = default;
  virtual const AVCodecContext& encoder() const = 0;
  // The next packet, or endOfStream after the last.
  virtual Status next(AVPacket& packet) = 0;
};

// Writes the rendered movie: the H.264 video as encoded elsewhere (packets in
// decode order, in the grid's ticks) and, when asked, the sound encoded
// elsewhere (AAC), in an MPEG-4 file whose index comes
// before the media data. The file is written beside the target under a
// temporary name and takes the target's name only when complete.
//
// The file's bytes depend only on the two streams: packets go to the muxer
// one at a time, each sound packet just before the first picture that
// decodes after it, and nothing from the clock or the host is written. So a
// render whose pictures were encoded in one go and one assembled from parts
// give the same file.
class MovieWriter {
 public:
  MovieWriter() = default;
  MovieWriter(const MovieWriter&) = delete;
  MovieWriter& operator=(const MovieWriter&) = delete;
  ~MovieWriter();

  // Fails with a description naming the target: `refused` for what may not
  // be written over ("out.mp4 is a directory", "null is not a regular
  // file"), `writeFailed` for a file that cannot be made ("cannot write
  // out.mp4: Permission denied"). Without `sound` the movie has no audio
  // stream; the writer pulls its packets as it needs them.
  Status open(const std::string& target, const VideoStreamSetup& video, SoundPackets* sound);

  // The next video packet, in decode order.
  Status writeVideo(AVPacket& packet);
  // Writes the rest of the sound, completes the file and gives it the
  // target's name.
  Status finish();

 private:
  Status addSoundStream();
  // Writes the sound packets that decode before `videoDts` (all of them when
  // absent).
  Status writeSoundBefore(std::optional<std::int64_t> videoDts);
  Status write(AVPacket& packet, AVStream* stream, AVRational from);
  Error writeFailure(int code) const;

  std::string target_;
  std::int32_t videoTimescale_ = 0;
  std::optional<files::TemporaryOutput> temporary_;
  ff::FileOutput output_;
  AVStream* videoStream_ = nullptr;
  AVStream* audioStream_ = nullptr;
  SoundPackets* sound_ = nullptr;
  // What each stream's packets present, for its media header.
  PresentedLength videoLength_;
  PresentedLength soundLength_;
  // The next sound packet, encoded but not yet written.
  ff::Packet pendingSound_ = ff::makePacket();
  bool hasPendingSound_ = false;
  bool soundDrained_ = false;
};

}  // namespace corvana::media::engine
