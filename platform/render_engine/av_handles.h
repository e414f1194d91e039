#pragma once
// Owning handles for the library objects the render engine uses beyond the
// ones every platform piece shares (platform/media/ffmpeg/ffmpeg.h).

#include <memory>

#include "platform/media/ffmpeg/ffmpeg.h"
#include "platform/media/ffmpeg/scale_context.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace corvana::media::ff {

struct ResampleContextDeleter {
  void operator()(SwrContext* c) const { swr_free(&c); }
};
struct FilterGraphDeleter {
  void operator()(AVFilterGraph* g) const { avfilter_graph_free(&g); }
};
// An output context together with the file it writes to. Named apart from
// ff::Output (ffmpeg_output.h), whose file belongs to someone else: both
// live in programs that link the whole platform.
struct FileOutputDeleter {
  void operator()(AVFormatContext* c) const {
    if (c->pb != nullptr && !(c->oformat->flags & AVFMT_NOFILE)) avio_closep(&c->pb);
    avformat_free_context(c);
  }
};

// A channel layout held by value, as the library passes them; a custom
// order keeps a channel map that only `av_channel_layout_uninit` frees.
class ChannelLayout {
 public:
  ChannelLayout() = default;
  ~ChannelLayout() { av_channel_layout_uninit(&layout_); }
  ChannelLayout(const ChannelLayout&) = delete;
  ChannelLayout& operator=(const ChannelLayout&) = delete;
  ChannelLayout(ChannelLayout&& other) noexcept : layout_(other.layout_) { other.layout_ = {}; }
  ChannelLayout& operator=(ChannelLayout&& other) noexcept {
    if (this != &other) {
      av_channel_layout_uninit(&layout_);
      layout_ = other.layout_;
      other.layout_ = {};
    }
    return *this;
  }

  AVChannelLayout* get() { return &layout_; }
  const AVChannelLayout* get() const { return &layout_; }
  const AVChannelLayout* operator->() const { return &layout_; }

 private:
  AVChannelLayout layout_{};
};

using ResampleContext = std::unique_ptr<SwrContext, ResampleContextDeleter>;
using FilterGraph = std::unique_ptr<AVFilterGraph, FilterGraphDeleter>;
using FileOutput = std::unique_ptr<AVFormatContext, FileOutputDeleter>;

inline Frame makeFrame() {
  return Frame(av_frame_alloc());
}
inline Packet makePacket() {
  return Packet(av_packet_alloc());
}

}  // namespace corvana::media::ff
