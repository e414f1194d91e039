#include "platform/media/frame/frame_buffers.h"

#include <cerrno>
#include <cstdint>

#include "platform/base/frame_limits.h"
#include "platform/graphics/pixel_memory.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace corvana::media::ff {
namespace {

// Row and plane alignment that every decoder's SIMD code is content with.
constexpr int kAlign = 64;

void releaseMemory(void* opaque, std::uint8_t* data) {
  graphics::freePixelMemory(data, reinterpret_cast<std::uintptr_t>(opaque));
}

AVBufferRef* allocateBuffer(void*, std::size_t size) {
  void* memory = graphics::allocatePixelMemory(size);
  if (memory == nullptr) return nullptr;
  AVBufferRef* buffer = av_buffer_create(static_cast<std::uint8_t*>(memory), size, releaseMemory,
                                         reinterpret_cast<void*>(size), 0);
  if (buffer == nullptr) graphics::freePixelMemory(memory, size);
  return buffer;
}

std::size_t alignUp(std::size_t value) {
  return (value + kAlign - 1) & ~static_cast<std::size_t>(kAlign - 1);
}

}  // namespace

FrameBuffers::~FrameBuffers() {
  // Buffers still held by pictures keep the pool alive until they return.
  av_buffer_pool_uninit(&pool_);
}

void FrameBuffers::attachTo(AVCodecContext* decoder) {
  decoder->opaque = this;
  decoder->get_buffer2 = getBuffer;
}

FrameBuffers::Size FrameBuffers::refused() {
  std::lock_guard lock(poolLock_);
  return refused_;
}

AVBufferRef* FrameBuffers::take(std::size_t size) {
  std::lock_guard lock(poolLock_);
  if (pool_ == nullptr || poolSize_ != size) {
    // A change of picture size starts a new pool; the old one goes once its
    // buffers are back.
    av_buffer_pool_uninit(&pool_);
    pool_ = av_buffer_pool_init2(size, nullptr, allocateBuffer, nullptr);
    poolSize_ = size;
    if (pool_ == nullptr) return nullptr;
  }
  return av_buffer_pool_get(pool_);
}

int FrameBuffers::getBuffer(AVCodecContext* decoder, AVFrame* frame, int flags) {
  auto* self = static_cast<FrameBuffers*>(decoder->opaque);
  // A stream may say anything about its size; past the bound it is refused
  // before it costs memory.
  if (!base::withinDecodingLimit(frame->width, frame->height)) {
    if (self != nullptr) {
      std::lock_guard lock(self->poolLock_);
      self->refused_ = {frame->width, frame->height};
    }
    return AVERROR(ERANGE);
  }
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
  // Anything unusual (no direct rendering, palettes, hardware frames, audio)
  // keeps the library's own allocation.
  if (self == nullptr || desc == nullptr || !(decoder->codec->capabilities & AV_CODEC_CAP_DR1) ||
      (desc->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL)) ||
      decoder->codec_type != AVMEDIA_TYPE_VIDEO) {
    return avcodec_default_get_buffer2(decoder, frame, flags);
  }
  const auto format = static_cast<AVPixelFormat>(frame->format);
  int width = frame->width;
  int height = frame->height;
  int lineAlign[AV_NUM_DATA_POINTERS];
  avcodec_align_dimensions2(decoder, &width, &height, lineAlign);

  // Widen the rows until every plane's line size meets the decoder's
  // alignment, all planes together: some decoders rely on the planes'
  // line sizes keeping their ratio (luma twice chroma for 4:2:0).
  int lines[4] = {};
  for (;;) {
    if (av_image_fill_linesizes(lines, format, width) < 0) {
      return avcodec_default_get_buffer2(decoder, frame, flags);
    }
    bool aligned = true;
    for (int i = 0; i < 4; ++i) aligned = aligned && lines[i] % lineAlign[i] == 0;
    if (aligned) break;
    width += width & ~(width - 1);  // doubles the lowest set bit's alignment
  }
  ptrdiff_t strides[4] = {};
  for (int i = 0; i < 4; ++i) strides[i] = lines[i];
  std::size_t planeSizes[4] = {};
  if (av_image_fill_plane_sizes(planeSizes, format, height, strides) < 0) {
    return avcodec_default_get_buffer2(decoder, frame, flags);
  }
  // Each plane starts aligned and has slack after it: decoders may read a
  // little past a plane's last row.
  std::size_t offsets[4] = {};
  std::size_t total = 0;
  for (int i = 0; i < 4; ++i) {
    offsets[i] = total;
    if (planeSizes[i] > 0) total = alignUp(total + planeSizes[i] + 16 + kAlign);
  }
  AVBufferRef* buffer = self->take(total);
  if (buffer == nullptr) {
    self->ranOut_.store(true);
    return AVERROR(ENOMEM);
  }
  frame->buf[0] = buffer;
  for (int i = 0; i < 4; ++i) {
    frame->data[i] = planeSizes[i] > 0 ? buffer->data + offsets[i] : nullptr;
    frame->linesize[i] = planeSizes[i] > 0 ? static_cast<int>(strides[i]) : 0;
  }
  frame->extended_data = frame->data;
  return 0;
}

}  // namespace corvana::media::ff
