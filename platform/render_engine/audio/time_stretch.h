#pragma once

#include <vector>

#include "platform/base/result.h"
#include "platform/render_engine/av_handles.h"

namespace corvana::media::engine {

// The atempo factors whose product is `tempo`: each stays within 0.5 to 2,
// the range in which one instance neither skips nor repeats badly.
std::vector<double> tempoChain(double tempo);

// Changes the speed of 48 kHz stereo float audio (interleaved) while keeping
// its pitch.
class TimeStretch {
 public:
  Status open(double tempo);
  // Feeds `count` samples; what comes out is appended to `out`.
  Status push(const float* samples, int count, std::vector<float>& out);
  // Ends the input and appends the rest of the output.
  Status finish(std::vector<float>& out);

 private:
  Status drain(std::vector<float>& out);

  ff::FilterGraph graph_;
  AVFilterContext* source_ = nullptr;
  AVFilterContext* sink_ = nullptr;
  ff::Frame frame_ = ff::makeFrame();
  std::int64_t fed_ = 0;
};

}  // namespace corvana::media::engine
