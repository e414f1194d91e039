#include "platform/render_engine/audio/segment_audio_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/render_engine/audio/audio_format.h"

namespace corvana::media::engine {
namespace {

// Source samples fed to a time stretch beyond its range (about 0.17 s).
constexpr std::int64_t kStretchRunOut = 8192;
// Seconds decoded before a range that starts inside the source.
constexpr double kDecoderLeadIn = 0.1;
// Samples of leading silence made at a time (about 0.17 s).
constexpr std::int64_t kSilenceBlock = 8192;

Error resampleFailed(const std::string& path) {
  return {ErrorKind::damaged, "cannot resample the sound of " + path};
}

}  // namespace

Status SegmentAudioReader::open(const CompositionSegment& segment) {
  if (!frame_) return outOfMemory();
  if (Status opened = decoder_.open(segment.source->path(), segment.sourceTrackIndex, 0,
                                    segment.source->timelineStart());
      !opened) {
    if (opened.error().kind != ErrorKind::unsupported) return std::move(opened).takeError();
    // Sound that no decoder takes leaves the stretch silent, as a clip
    // without a sound track would be.
    sourceDone_ = true;
    return done();
  }
  sourceStart_ = segment.sourceRange.start.seconds();
  const double sourceDuration = segment.sourceRange.duration.seconds();
  // Held well inside the 64-bit range, whatever length the range claims.
  sourceLeft_ = std::llround(std::clamp(sourceDuration * kSampleRate, 0.0, 4e18));
  // Starting a little early lets the decoder settle (a frame decoded right
  // after a seek lacks its overlap with the one before); the lead-in is
  // dropped with the rest of what comes before the range.
  if (sourceStart_ > 0) CORVANA_CHECK(decoder_.seek(std::max(0.0, sourceStart_ - kDecoderLeadIn)));
  if (!(segment.sourceRange.duration == segment.target.duration)) {
    const double tempo = sourceDuration / segment.target.duration.seconds();
    if (std::isfinite(tempo) && tempo > 0 && std::abs(tempo - 1) > 1e-9) {
      stretch_ = std::make_unique<TimeStretch>();
      CORVANA_CHECK(stretch_->open(tempo));
      // The stretch keeps its last partial window back; what follows the
      // range pushes the range's own end out, and is then cut off.
      sourceLeft_ += kStretchRunOut;
    }
  }
  return done();
}

Status SegmentAudioReader::read(float* out, std::int64_t count) {
  while (static_cast<std::int64_t>((ready_.size() - readyOffset_) / kChannels) < count &&
         !sourceDone_) {
    CORVANA_CHECK(pump());
  }
  const std::int64_t available = std::min<std::int64_t>(
      count, static_cast<std::int64_t>((ready_.size() - readyOffset_) / kChannels));
  std::copy_n(ready_.begin() + static_cast<std::ptrdiff_t>(readyOffset_), available * kChannels,
              out);
  std::fill(out + available * kChannels, out + count * kChannels, 0.0f);
  readyOffset_ += static_cast<std::size_t>(available) * kChannels;
  if (readyOffset_ > (1u << 16)) {
    ready_.erase(ready_.begin(), ready_.begin() + static_cast<std::ptrdiff_t>(readyOffset_));
    readyOffset_ = 0;
  }
  position_ += count;
  return done();
}

Status SegmentAudioReader::pump() {
  if (silenceLeft_ > 0) {
    // Silence before a source that starts late goes out a block at a time,
    // as it is read, however late the source's first timestamp says it is;
    // then the frame that was held back follows.
    const std::int64_t block = std::min(silenceLeft_, kSilenceBlock);
    silenceLeft_ -= block;
    silence_.assign(static_cast<std::size_t>(block) * kChannels, 0.0f);
    CORVANA_CHECK(accept(silence_.data(), block));
    if (silenceLeft_ > 0 || sourceDone_) return done();
    return resample(frame_.get());
  }
  av_frame_unref(frame_.get());
  if (Status decoded = decoder_.next(*frame_); !decoded) {
    if (!decoded.atEnd()) return std::move(decoded).takeError();
    // The resampler holds a few samples back until it is told the input ended.
    if (resampler_) {
      CORVANA_CHECK(resample(nullptr));
    }
    return finishSource();
  }
  if (!started_) {
    started_ = true;
    const double t = decoder_.secondsOf(*frame_);
    if (std::isfinite(t)) {
      // Beyond the range's own length in either direction the offset makes
      // no difference, so it is bounded before it becomes a count.
      const double offset = (sourceStart_ - t) * kSampleRate;
      const double bound = static_cast<double>(std::max<std::int64_t>(sourceLeft_, 0)) + 1;
      skip_ = std::llround(std::clamp(offset, -bound, bound));
      if (skip_ < 0) {
        // The source's sound begins after the range's start: silence first.
        silenceLeft_ = -skip_;
        skip_ = 0;
        return pump();
      }
    }
  }
  return resample(frame_.get());
}

Status SegmentAudioReader::resample(const AVFrame* frame) {
  if (frame != nullptr) {
    ff::ChannelLayout layout;
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame->ch_layout.nb_channels <= 0) {
      av_channel_layout_default(layout.get(), std::max(frame->ch_layout.nb_channels, 1));
    } else {
      av_channel_layout_copy(layout.get(), &frame->ch_layout);
    }
    const bool changed = !resampler_ || inputRate_ != frame->sample_rate ||
                         inputFormat_ != frame->format ||
                         av_channel_layout_compare(inputLayout_.get(), layout.get()) != 0;
    if (changed) {
      inputLayout_ = std::move(layout);
      inputRate_ = frame->sample_rate;
      inputFormat_ = frame->format;
      AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
      SwrContext* raw = nullptr;
      const bool made = swr_alloc_set_opts2(
                            &raw, &stereo, AV_SAMPLE_FMT_FLT, kSampleRate, inputLayout_.get(),
                            static_cast<AVSampleFormat>(inputFormat_), inputRate_, 0, nullptr) >= 0;
      resampler_.reset(raw);
      if (made && inputLayout_->nb_channels == 1) {
        // A single channel goes to both sides at full level.
        const double matrix[2] = {1.0, 1.0};
        swr_set_matrix(raw, matrix, 1);
      }
      if (!made || swr_init(raw) < 0) {
        // Sound in a shape nothing converts (an impossible rate, say) is
        // left out: the rest of the stretch is silent.
        resampler_.reset();
        return finishSource();
      }
    }
  }
  const int inputSamples = frame ? frame->nb_samples : 0;
  const int room = swr_get_out_samples(resampler_.get(), inputSamples);
  if (room < 0) return resampleFailed(decoder_.path());
  converted_.resize(static_cast<std::size_t>(room + 16) * kChannels);
  std::uint8_t* outPlanes[1] = {reinterpret_cast<std::uint8_t*>(converted_.data())};
  const int made = swr_convert(
      resampler_.get(), outPlanes, room + 16,
      frame ? const_cast<const std::uint8_t**>(frame->extended_data) : nullptr, inputSamples);
  if (made < 0) return resampleFailed(decoder_.path());
  const float* samples = converted_.data();
  std::int64_t count = made;
  const std::int64_t dropped = std::min(skip_, count);
  skip_ -= dropped;
  samples += dropped * kChannels;
  count -= dropped;
  return accept(samples, count);
}

Status SegmentAudioReader::accept(const float* samples, std::int64_t count) {
  count = std::min(count, sourceLeft_);
  if (count > 0) {
    sourceLeft_ -= count;
    if (stretch_) {
      CORVANA_CHECK(stretch_->push(samples, static_cast<int>(count), ready_));
    } else {
      ready_.insert(ready_.end(), samples, samples + count * kChannels);
    }
  }
  if (sourceLeft_ > 0) return done();
  return finishSource();
}

Status SegmentAudioReader::finishSource() {
  if (sourceDone_) return done();
  sourceDone_ = true;
  if (!stretch_) return done();
  if (sourceLeft_ > 0) {
    // The source ended early: silence runs the stretch out instead.
    const std::vector<float> silence(
        static_cast<std::size_t>(std::min<std::int64_t>(sourceLeft_, kStretchRunOut)) * kChannels,
        0.0f);
    CORVANA_CHECK(
        stretch_->push(silence.data(), static_cast<int>(silence.size() / kChannels), ready_));
  }
  return stretch_->finish(ready_);
}

}  // namespace corvana::media::engine
