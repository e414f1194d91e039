#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/base/result.h"
#include "platform/media/model/composition.h"
#include "platform/render_engine/decode/stream_decoder.h"
#include "platform/render_engine/audio/time_stretch.h"

namespace corvana::media::engine {

// The sound of one composition segment at 48 kHz stereo float: its source
// range decoded, resampled, cut to the sample, time-stretched with the pitch
// kept when the segment is scaled, and trimmed or padded to exactly the
// planned number of samples.
class SegmentAudioReader {
 public:
  SegmentAudioReader() = default;
  SegmentAudioReader(const SegmentAudioReader&) = delete;
  SegmentAudioReader& operator=(const SegmentAudioReader&) = delete;

  // Sound that no decoder takes is no failure: the segment is then silent.
  Status open(const CompositionSegment& segment);
  // The next `count` samples (interleaved); silence after the source ends.
  Status read(float* out, std::int64_t count);
  std::int64_t position() const { return position_; }

 private:
  Status pump();
  Status resample(const AVFrame* frame);
  Status accept(const float* samples, std::int64_t count);
  Status finishSource();

  StreamDecoder decoder_;
  ff::ResampleContext resampler_;
  ff::ChannelLayout inputLayout_;
  int inputRate_ = 0;
  int inputFormat_ = -1;
  std::unique_ptr<TimeStretch> stretch_;
  ff::Frame frame_ = ff::makeFrame();

  double sourceStart_ = 0;
  bool started_ = false;
  std::int64_t skip_ = 0;         // resampled samples still to drop before the range
  std::int64_t silenceLeft_ = 0;  // samples of silence still to come before the source
  std::vector<float> silence_;
  std::int64_t sourceLeft_ = 0;  // samples of the source range still wanted
  bool sourceDone_ = false;
  std::vector<float> converted_;
  std::vector<float> ready_;  // output waiting to be read
  std::size_t readyOffset_ = 0;
  std::int64_t position_ = 0;
};

}  // namespace corvana::media::engine
