#pragma once
// Internal to the platform layer: picture memory for a decoder.

#include <atomic>
#include <cstddef>
#include <mutex>

#include "platform/media/ffmpeg/ffmpeg.h"

namespace corvana::media::ff {

// Hands a decoder its picture buffers from huge-page-backed memory (see
// graphics::allocatePixelMemory), reused as the decoder releases them. Must
// outlive the decoder's use of it; pictures handed out may outlive both.
// Pictures wider or taller than base::kLargestDecodedSide get no memory at all, so
// their frames fail to decode.
class FrameBuffers {
 public:
  FrameBuffers() = default;
  ~FrameBuffers();
  FrameBuffers(const FrameBuffers&) = delete;
  FrameBuffers& operator=(const FrameBuffers&) = delete;

  // Call before the decoder is opened.
  void attachTo(AVCodecContext* decoder);

  // Whether a picture was refused for want of memory. Decoders tell it as
  // broken data, or an internal fault, or not at all.
  bool ranOut() const { return ranOut_.load(); }
  // The size of the last picture refused for its size, 0 x 0 when none was:
  // what the stream's own headers said, which a decoder need not keep in its
  // context once the frame has failed.
  struct Size {
    int width = 0;
    int height = 0;
  };
  Size refused();

 private:
  static int getBuffer(AVCodecContext* decoder, AVFrame* frame, int flags);
  AVBufferRef* take(std::size_t size);

  // A frame-threaded decoder asks for buffers from its worker threads, and
  // libavcodec expects the callback to be safe for that.
  std::mutex poolLock_;
  AVBufferPool* pool_ = nullptr;
  std::size_t poolSize_ = 0;
  std::atomic<bool> ranOut_{false};
  Size refused_;
};

}  // namespace corvana::media::ff
