/*
 * Builds a libavfilter chain of one or more atempo stages between a buffer source and a sink, then
 * runs interleaved samples through it. A successful open must come first, then any number of
 * pushes, then one finish. Both feeding calls end in the same drain, which appends whatever the
 * graph has ready, so a push may add nothing. The graph owns the filter contexts; the source and
 * sink members only point into it.
 */
#include "platform/render_engine/audio/time_stretch.h"

#include <cmath>
#include <cstring>

#include "platform/render_engine/audio/audio_format.h"

namespace corvana::media::engine {
namespace {

// A filter the library lacks is unsupported; its settings are fixed and
// valid, so anything else that fails is memory (ENOMEM says so).
Error setUpFailed(int code) {
  return ff::libraryError(ff::kindOf(code, ErrorKind::unsupported) == ErrorKind::outOfMemory
                              ? ErrorKind::outOfMemory
                              : ErrorKind::unsupported,
                          "cannot set up the audio time stretch: ", code);
}
// The stretch is fed well-formed samples of one fixed shape, so what fails
// while it runs is the library's memory.
Error runFailed() {
  return prefixed("the audio time stretch failed: ", outOfMemory());
}

}  // namespace

std::vector<double> tempoChain(double tempo) {
  std::vector<double> chain;
  // Zero, negative, NaN or infinite tempos give an empty chain, and open then links the source
  // straight to the sink, leaving the speed unchanged.
  if (!(tempo > 0) || !std::isfinite(tempo)) return chain;
  // A tempo of 5 gives 2, 2 and 1.25; 0.2 gives 0.5, 0.5 and 0.8. The tolerance keeps rounding
  // error at a limit from adding a stage.
  while (tempo > 2.0 + 1e-9) {
    chain.push_back(2.0);
    tempo /= 2.0;
  }
  while (tempo < 0.5 - 1e-9) {
    chain.push_back(0.5);
    tempo /= 0.5;
  }
  // A remainder of 1 is dropped unless the chain is empty, so a tempo of 1 still yields one
  // factor.
  if (std::abs(tempo - 1.0) > 1e-9 || chain.empty()) chain.push_back(tempo);
  return chain;
}

Status TimeStretch::open(double tempo) {
  if (!frame_) return outOfMemory();
  graph_.reset(avfilter_graph_alloc());
  if (!graph_) return outOfMemory();
  graph_->nb_threads = 1;
  char args[160];
  std::snprintf(args, sizeof args,
                "time_base=1/%d:sample_rate=%d:sample_fmt=flt:channel_layout=stereo", kSampleRate,
                kSampleRate);
  int rc = avfilter_graph_create_filter(&source_, avfilter_get_by_name("abuffer"), "in", args,
                                        nullptr, graph_.get());
  if (rc >= 0) {
    rc = avfilter_graph_create_filter(&sink_, avfilter_get_by_name("abuffersink"), "out", nullptr,
                                      nullptr, graph_.get());
  }
  if (rc < 0) return setUpFailed(rc);
  AVFilterContext* previous = source_;
  int n = 0;
  for (double factor : tempoChain(tempo)) {
    AVFilterContext* stage = nullptr;
    char name[32], options[64];
    std::snprintf(name, sizeof name, "tempo%d", n++);
    std::snprintf(options, sizeof options, "tempo=%.12g", factor);
    rc = avfilter_graph_create_filter(&stage, avfilter_get_by_name("atempo"), name, options,
                                      nullptr, graph_.get());
    if (rc >= 0) rc = avfilter_link(previous, 0, stage, 0);
    if (rc < 0) return setUpFailed(rc);
    previous = stage;
  }
  rc = avfilter_link(previous, 0, sink_, 0);
  // Configuring checks the links and settles the formats, so it has to follow the last link and
  // precede the first push.
  if (rc >= 0) rc = avfilter_graph_config(graph_.get(), nullptr);
  if (rc < 0) return setUpFailed(rc);
  return done();
}

Status TimeStretch::push(const float* samples, int count, std::vector<float>& out) {
  if (count <= 0) return done();
  av_frame_unref(frame_.get());
  frame_->format = AV_SAMPLE_FMT_FLT;
  frame_->sample_rate = kSampleRate;
  frame_->nb_samples = count;
  av_channel_layout_default(&frame_->ch_layout, kChannels);
  if (av_frame_get_buffer(frame_.get(), 0) < 0) {
    return outOfMemory();
  }
  std::memcpy(frame_->data[0], samples, sizeof(float) * kChannels * count);
  // Timestamps count samples, matching the source's 1/48000 time base, and run on without gaps
  // between pushes.
  frame_->pts = fed_;
  fed_ += count;
  if (av_buffersrc_add_frame(source_, frame_.get()) < 0) return runFailed();
  return drain(out);
}

Status TimeStretch::finish(std::vector<float>& out) {
  // A null frame marks the end of input, which makes atempo release what it still holds; no push
  // can follow.
  if (av_buffersrc_add_frame(source_, nullptr) < 0) return runFailed();
  return drain(out);
}

Status TimeStretch::drain(std::vector<float>& out) {
  for (;;) {
    av_frame_unref(frame_.get());
    const int rc = av_buffersink_get_frame(sink_, frame_.get());
    // EAGAIN means the graph needs more input, EOF that it is finished; neither is a failure.
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return done();
    if (rc < 0) return runFailed();
    const auto* data = reinterpret_cast<const float*>(frame_->data[0]);
    out.insert(out.end(), data, data + static_cast<std::size_t>(frame_->nb_samples) * kChannels);
  }
}

}  // namespace corvana::media::engine
