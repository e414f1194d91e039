#pragma once

#include <memory>
#include <string>

#include "platform/base/result.h"
#include "platform/media/ffmpeg/packed_pictures.h"
#include "platform/media/model/media_time.h"
#include "platform/render_engine/av_handles.h"

namespace corvana::media::engine {

// One stream of a source file, decoded forward from a seek point. Frames come
// out in presentation order with their times in seconds.
class StreamDecoder {
 public:
  // Opens `path` and a decoder for stream `streamIndex`; a failure names the
  // file and the reason. `unsupported` says the file was read, but no
  // decoder accepts the stream as its header describes it (an unknown codec,
  // no channels, an impossible rate...): such a stream has no pictures or
  // sound to give. No other failure has that kind. `threads` is the
  // decoder's thread count, 0 for the library's choice; the frames are the
  // same whatever it is. Times count from `mediaStart` on an MPEG-4
  // movie's timeline (Asset::timelineStart), as well as from the media
  // origin of other containers.
  Status open(const std::string& path, int streamIndex, int threads = 0,
              MediaTime mediaStart = MediaTime::zero());
  bool isOpen() const { return codec_ != nullptr; }
  const std::string& path() const { return path_; }
  int streamIndex() const { return streamIndex_; }
  const AVStream& stream() const { return *input_->streams[streamIndex_]; }
  const AVCodecContext& codec() const { return *codec_; }

  // Goes to the key frame at or before `seconds`; the frames decoded so far
  // are dropped. A file that refuses the seek is read again from its start
  // (decoding forward reaches the time too, only slower), so the frames
  // that follow are never from the wrong place; fails only when the file
  // cannot be opened again.
  Status seek(double seconds);
  // The next frame into `frame`; `endOfStream` after the last one. Damaged
  // packets are skipped, as a player would; a file that cannot be read on,
  // or a decoder that gives up, is `damaged`.
  Status next(AVFrame& frame);
  // Seconds of a frame's presentation time from the start of the file's
  // media (NaN when it has none).
  double secondsOf(const AVFrame& frame) const;
  // Seconds a frame lasts: its own duration, else one frame at the stream's
  // average rate.
  double durationOf(const AVFrame& frame) const;

 private:
  // Where a backward seek must aim so that it lands on a key frame shown at
  // or before `target` (both in the stream's ticks).
  std::int64_t keyFrameLanding(std::int64_t target);
  // Opens the demuxer on `path_`, every stream but ours skipped.
  Status openDemuxer();
  // Whether the stream's packets carry no times at all (a raw H.264 or HEVC
  // stream); reads its first packet, then goes back to the start.
  Result<bool> packetsAreUntimed();
  // Sound whose first stamps advance by much less than its frames last
  // (ff::stampsOverlapDurations) is timed by counting its frames from the
  // first stamp, as a stream without times is; reads its first packets,
  // then opens the file afresh.
  Status checkSoundStamps();

  std::string path_;
  int streamIndex_ = -1;
  ff::Input input_;
  ff::CodecContext codec_;
  // Packed MPEG-4 Part 2 pictures, unpacked before they are decoded.
  std::unique_ptr<ff::PackedPictures> packed_;
  ff::Packet packet_ = ff::makePacket();
  // Where the file's media begins, in the stream's ticks: frame times and
  // seeks count from there.
  std::int64_t origin_ = 0;
  // A stream without timestamps: its frames are timed by counting them,
  // `clock_` ticks so far.
  bool untimed_ = false;
  std::int64_t clock_ = 0;
  std::int64_t clockStart_ = 0;  // where counting starts
  bool draining_ = false;
  bool finished_ = false;
};

}  // namespace corvana::media::engine
