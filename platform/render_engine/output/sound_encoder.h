#pragma once

#include <functional>

#include "platform/base/result.h"
#include "platform/render_engine/av_handles.h"

namespace corvana::media::engine {

// The next block of mixed sound (planar float stereo at kSampleRate, pts in
// samples), or `endOfStream` when there is no more.
using SoundSource = std::function<Status(AVFrame& block)>;

// The movie's sound as AAC-LC, 48 kHz stereo at 192 kb/s, encoded from a
// source of mixed blocks. The packets depend on the blocks alone, in the
// order they come, so whichever thread runs it writes the same bytes.
class SoundEncoder {
 public:
  // Fails (unsupported) without the AAC encoder.
  static Result<SoundEncoder> open(SoundSource source);

  // What the movie's sound stream is made from (its priming included).
  const AVCodecContext& context() const { return *encoder_; }
  // The next packet in decode order, times in samples, or endOfStream.
  Status next(AVPacket& packet);

 private:
  SoundEncoder() = default;

  SoundSource source_;
  ff::CodecContext encoder_;
  ff::Frame block_;
  bool flushed_ = false;
  bool drained_ = false;
};

}  // namespace corvana::media::engine
