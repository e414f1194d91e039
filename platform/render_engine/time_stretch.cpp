/*
 * Changes the tempo of interleaved stereo float audio by running it through an FFmpeg filter
 * graph: a buffer source, one or more atempo stages and a buffer sink. The graph has to be opened
 * successfully first; samples then go in block by block, and finishing marks the end of the input
 * and fetches what the stages still hold. Results are appended to the caller's vector, and one
 * frame object serves in turn for input and output.
 */
#include "platform/render_engine/time_stretch.h"

#include <cmath>
#include <cstring>

#include "platform/render_engine/audio_format.h"

namespace corvana::media::engine {

std::vector<double> tempoChain(double tempo) {
  std::vector<double> chain;
  if (!(tempo > 0) || !std::isfinite(tempo)) return chain;
  while (tempo > 2.0 + 1e-9) {
    chain.push_back(2.0);
    tempo /= 2.0;
  }
  while (tempo < 0.5 - 1e-9) {
    chain.push_back(0.5);
    tempo /= 0.5;
  }
  // A tempo of 1 still gets one stage, so an empty chain is left to mean an unusable tempo.
  if (std::abs(tempo - 1.0) > 1e-9 || chain.empty()) chain.push_back(tempo);
  return chain;
}

bool TimeStretch::open(double tempo, std::string& error) {
  graph_.reset(avfilter_graph_alloc());
  if (!graph_) {
    error = "out of memory";
    return false;
  }
  graph_->nb_threads = 1;
  char args[160];
  // The time base is one sample, which is why `push` can use its running sample count as the
  // timestamp.
  std::snprintf(args, sizeof args,
                "time_base=1/%d:sample_rate=%d:sample_fmt=flt:channel_layout=stereo", kSampleRate,
                kSampleRate);
  if (avfilter_graph_create_filter(&source_, avfilter_get_by_name("abuffer"), "in", args, nullptr,
                                   graph_.get()) < 0 ||
      avfilter_graph_create_filter(&sink_, avfilter_get_by_name("abuffersink"), "out", nullptr,
                                   nullptr, graph_.get()) < 0) {
    error = "cannot set up the audio time stretch";
    return false;
  }
  AVFilterContext* previous = source_;
  int n = 0;
  for (double factor : tempoChain(tempo)) {
    AVFilterContext* stage = nullptr;
    char name[32], options[64];
    std::snprintf(name, sizeof name, "tempo%d", n++);
    std::snprintf(options, sizeof options, "tempo=%.12g", factor);
    if (avfilter_graph_create_filter(&stage, avfilter_get_by_name("atempo"), name, options, nullptr,
                                     graph_.get()) < 0 ||
        avfilter_link(previous, 0, stage, 0) < 0) {
      error = "cannot set up the audio time stretch";
      return false;
    }
    previous = stage;
  }
  if (avfilter_link(previous, 0, sink_, 0) < 0 ||
      avfilter_graph_config(graph_.get(), nullptr) < 0) {
    error = "cannot set up the audio time stretch";
    return false;
  }
  return true;
}

bool TimeStretch::push(const float* samples, int count, std::vector<float>& out,
                       std::string& error) {
  if (count <= 0) return true;
  // Dropping the old reference also resets the frame's fields, so format, rate and layout are set
  // again for each block.
  av_frame_unref(frame_.get());
  frame_->format = AV_SAMPLE_FMT_FLT;
  frame_->sample_rate = kSampleRate;
  frame_->nb_samples = count;
  av_channel_layout_default(&frame_->ch_layout, kChannels);
  if (av_frame_get_buffer(frame_.get(), 0) < 0) {
    error = "out of memory";
    return false;
  }
  // `count` is per channel; packed stereo has both channels in the first plane.
  std::memcpy(frame_->data[0], samples, sizeof(float) * kChannels * count);
  frame_->pts = fed_;
  fed_ += count;
  if (av_buffersrc_add_frame(source_, frame_.get()) < 0) {
    error = "the audio time stretch failed";
    return false;
  }
  return drain(out, error);
}

bool TimeStretch::finish(std::vector<float>& out, std::string& error) {
  // A null frame marks the end of the input, so nothing can be pushed afterwards.
  if (av_buffersrc_add_frame(source_, nullptr) < 0) {
    error = "the audio time stretch failed";
    return false;
  }
  return drain(out, error);
}

bool TimeStretch::drain(std::vector<float>& out, std::string& error) {
  for (;;) {
    av_frame_unref(frame_.get());
    const int rc = av_buffersink_get_frame(sink_, frame_.get());
    // Needing more input is the normal end after a push, and end of stream the normal end after
    // `finish`.
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
    if (rc < 0) {
      error = "the audio time stretch failed";
      return false;
    }
    const auto* data = reinterpret_cast<const float*>(frame_->data[0]);
    out.insert(out.end(), data, data + static_cast<std::size_t>(frame_->nb_samples) * kChannels);
  }
}

}  // namespace corvana::media::engine
