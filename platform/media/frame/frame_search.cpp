#include "platform/media/frame/frame_search.h"

#include "platform/media/ffmpeg/ffmpeg_compat.h"
#include "platform/media/ffmpeg/packed_pictures.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace corvana::media::ff {
namespace {

std::int64_t frameTime(const AVFrame* frame) {
  return frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
}

bool inside(std::int64_t time, const FrameWindow& window) {
  return time != AV_NOPTS_VALUE && time >= window.earliest && time <= window.latest;
}

// |a - b| without overflow, for comparing distances.
std::uint64_t distance(std::int64_t a, std::int64_t b) {
  return a > b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
               : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
}

class Search {
 public:
  Search(AVFormatContext* input, AVStream* stream, AVCodecContext* decoder, FrameWindow window)
      : input_(input), stream_(stream), decoder_(decoder), window_(window) {}

  FoundFrame run() {
    packet_.reset(av_packet_alloc());
    if (!packet_) return outOfMemory();
    // Decoders of newer releases drop a B-picture packed with the picture
    // before it, where older ones unpacked it themselves.
    Result<std::unique_ptr<PackedPictures>> packed =
        PackedPictures::forStream(*stream_->codecpar, stream_->time_base);
    if (!packed) {
      if (packed.error().kind == ErrorKind::outOfMemory) return outOfMemory();
      failure_ = packed.error().message;
    } else {
      packed_ = std::move(packed).value();
    }
    const std::vector<std::int64_t> keys = keyFrameTimes();

    if (const auto key = nearestKeyFrameInWindow(keys)) {
      if (seekTo(*key) && readPacket() && (packet_->flags & AV_PKT_FLAG_KEY) &&
          inside(packet_->pts, window_)) {
        FoundFrame found = decodeAlone();
        if (found.inWindow) return found;
      }
      // The index promised a key frame that is not there; take the long way.
    }

    FoundFrame found = startBeforeWindow(keys) ? decodeForward(true) : finish();
    if (!found.inWindow && drainedEarly_ && startBeforeWindow(keys)) {
      // The frame sent for the window never came out (damaged, or dropped
      // by the decoder): go again, letting the decoder run on.
      found = decodeForward(false);
    }
    if (found.inWindow || found.outOfMemory) return found;
    // Last, every frame from the file's first byte, with no seek by time:
    // a seek into a stream whose packets do not begin with its pictures
    // (an MPEG program stream, a transport stream) can land in the middle
    // of one and hand the decoder nothing it can start from, while reading
    // from the start gives every picture. Containers that cannot go back
    // by bytes (MPEG-4) keep what the index found.
    if (fromFirstByte()) {
      FoundFrame again = decodeForward(false);
      if (again.inWindow || again.frame || again.outOfMemory) return again;
    }
    return found;
  }

 private:
  // Presentation times of the key frames that the container's index lists,
  // ascending. The index holds decoding times; the difference to presentation
  // times is taken from the first frame, which is a key frame. A wrong guess
  // costs time, never the result: every seek is checked by the packet it
  // lands on.
  std::vector<std::int64_t> keyFrameTimes() const {
    std::vector<std::int64_t> keys;
    const int count = avformat_index_get_entries_count(stream_);
    if (count <= 0) return keys;
    std::int64_t shift = 0;
    const AVIndexEntry* first = avformat_index_get_entry(stream_, 0);
    if (first != nullptr && stream_->start_time != AV_NOPTS_VALUE) {
      shift = stream_->start_time - first->timestamp;
    }
    for (int i = 0; i < count; ++i) {
      const AVIndexEntry* entry = avformat_index_get_entry(stream_, i);
      if (entry != nullptr && (entry->flags & AVINDEX_KEYFRAME)) {
        keys.push_back(entry->timestamp + shift);
      }
    }
    return keys;
  }

  std::optional<std::int64_t> nearestKeyFrameInWindow(const std::vector<std::int64_t>& keys) const {
    std::optional<std::int64_t> best;
    for (const std::int64_t key : keys) {
      if (!inside(key, window_)) continue;
      if (!best || distance(key, window_.target) < distance(*best, window_.target)) best = key;
    }
    return best;
  }

  // Positions the input at a key frame at or before the window and reads
  // that key frame's packet. Stepping back over the index corrects a landing
  // that turns out to be late, or on a packet that is no key frame: an
  // index may call every sample a sync sample (a QuickTime file without a
  // sync sample table), where the stream itself has one key frame.
  bool startBeforeWindow(const std::vector<std::int64_t>& keys) {
    if (keys.empty()) {
      // Without an index, a freshly opened input already stands at the
      // start; seek only when the window lies later, or to go back. A
      // stream without a start time is read from its start: frame times are
      // then counted from there.
      const std::int64_t start = stream_->start_time;
      const bool first = !started_;
      started_ = true;
      if (start != AV_NOPTS_VALUE && window_.earliest > start &&
          seekToKeyFrameBefore(window_.earliest, start)) {
        return true;
      }
      if (!first) seekTo(start == AV_NOPTS_VALUE ? 0 : start);
      return readPacket();
    }
    std::size_t i = 0;
    while (i + 1 < keys.size() && keys[i + 1] <= window_.earliest) ++i;
    std::size_t step = 1;
    for (;;) {
      if (!seekTo(keys[i])) {
        if (i == 0) return false;
      } else if (readPacket()) {
        const bool late = packet_->pts != AV_NOPTS_VALUE && packet_->pts > window_.earliest;
        const bool key = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
        if ((!late && key) || i == 0) return true;
        if (!key) {
          // Back in growing steps: the key frame may be far behind.
          i = i > step ? i - step : 0;
          step *= 2;
          continue;
        }
      } else if (i == 0) {
        return false;
      }
      --i;
    }
  }

  // Back to the file's first byte and its first packet of our stream.
  bool fromFirstByte() {
    av_packet_unref(packet_.get());
    if (av_seek_frame(input_, -1, 0, AVSEEK_FLAG_BYTE) < 0) return false;
    forgetDecoding();
    drainedEarly_ = false;
    return readPacket();
  }

  // After the input moved: nothing decoded before counts any more.
  void forgetDecoding() {
    avcodec_flush_buffers(decoder_);
    if (packed_) packed_->clear();
    held_.reset();
    heldTime_ = AV_NOPTS_VALUE;
    lastFrameEnd_ = AV_NOPTS_VALUE;
  }

  // Without an index: aims the seek so that it reads a key frame shown at
  // or before `limit`, and stops there with it in hand.
  bool seekToKeyFrameBefore(std::int64_t limit, std::int64_t start) {
    const auto landing = keyFrameLanding(input_, stream_->index, limit, start);
    if (!landing || !seekTo(*landing)) return false;
    while (readPacket()) {
      if (packet_->flags & AV_PKT_FLAG_KEY) return true;
    }
    return false;
  }

  bool seekTo(std::int64_t time) {
    av_packet_unref(packet_.get());
    const int rc = av_seek_frame(input_, stream_->index, time, AVSEEK_FLAG_BACKWARD);
    forgetDecoding();
    if (rc < 0) {
      failure_ = "cannot seek: " + errorText(rc);
      return false;
    }
    return true;
  }

  // The next packet of our stream into packet_; false at the end of the
  // input or on a read error (kept for the report).
  bool readPacket() {
    av_packet_unref(packet_.get());
    for (;;) {
      const int rc = av_read_frame(input_, packet_.get());
      if (rc < 0) {
        if (rc == AVERROR(ENOMEM)) ranOut_ = true;
        if (rc != AVERROR_EOF) failure_ = "cannot read: " + errorText(rc);
        return false;
      }
      if (packet_->stream_index == stream_->index) {
        if (packet_->pts != AV_NOPTS_VALUE) {
          const std::int64_t end = packet_->pts + std::max<std::int64_t>(0, packet_->duration);
          if (dataEnd_ == AV_NOPTS_VALUE || end > dataEnd_) dataEnd_ = end;
        }
        if (packed_) {
          if (Status unpacked = packed_->unpack(*packet_); !unpacked) {
            failure_ = unpacked.error().message;
            return false;
          }
        }
        return true;
      }
      av_packet_unref(packet_.get());
    }
  }

  // Decodes the packet in hand, a key frame, by itself.
  FoundFrame decodeAlone() {
    decoder_->skip_frame = AVDISCARD_DEFAULT;
    send(packet_.get());
    if (auto result = receiveFrames()) return std::move(*result);
    send(nullptr);
    if (auto result = receiveFrames()) return std::move(*result);
    return {};
  }

  FoundFrame decodeForward(bool drainEarly) {
    do {
      // Frames outside the window are needed only as references for the
      // ones inside it, so the others are not decoded at all.
      const std::int64_t pts = packet_->pts;
      const bool known = pts != AV_NOPTS_VALUE;
      decoder_->skip_frame = known && !inside(pts, window_) ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
      send(packet_.get());
      if (drainEarly && known && inside(pts, window_)) {
        // The first frame of the window in decoding order is the cheapest
        // one: drain the decoder for it instead of feeding it the later
        // frames that reordering would otherwise wait for.
        drainedEarly_ = true;
        send(nullptr);
        if (auto result = receiveFrames()) return std::move(*result);
        return finish();
      }
      if (auto result = receiveFrames()) return std::move(*result);
    } while (readPacket());
    decoder_->skip_frame = AVDISCARD_DEFAULT;
    send(nullptr);
    if (auto result = receiveFrames()) return std::move(*result);
    return finish();
  }

  // Every send is followed by taking all frames the decoder has ready, so
  // the decoder never refuses input for want of room.
  void send(const AVPacket* packet) {
    const int rc = avcodec_send_packet(decoder_, packet);
    if (rc == AVERROR(ENOMEM)) ranOut_ = true;
    if (rc < 0 && rc != AVERROR_EOF) failure_ = "cannot decode: " + decodeErrorText(rc);
  }

  // Takes every frame the decoder has ready; a result once the window is
  // settled.
  std::optional<FoundFrame> receiveFrames() {
    for (;;) {
      Frame frame(av_frame_alloc());
      if (!frame) return outOfMemory();
      const int rc = avcodec_receive_frame(decoder_, frame.get());
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return std::nullopt;
      if (rc < 0) {
        // Memory that ran out ends the search; a damaged frame does not,
        // later ones may still decode.
        if (rc == AVERROR(ENOMEM)) return outOfMemory();
        failure_ = "cannot decode: " + decodeErrorText(rc);
        continue;
      }
      std::int64_t time = frameTime(frame.get());
      // A stream without timestamps (raw H.264) is decoded from its start:
      // its frames follow one another from time 0.
      if (time == AV_NOPTS_VALUE) time = lastFrameEnd_ == AV_NOPTS_VALUE ? 0 : lastFrameEnd_;
      lastFrameEnd_ = time + durationOf(frame.get());
      if (inside(time, window_)) return found(std::move(frame), time, true);
      if (time > window_.latest) {
        // A gap in the stream around the window: the nearer neighbour.
        if (held_ && distance(heldTime_, window_.target) <= distance(time, window_.target)) {
          return found(std::move(held_), heldTime_, false);
        }
        return found(std::move(frame), time, false);
      }
      held_ = std::move(frame);
      heldTime_ = time;
    }
  }

  FoundFrame found(Frame frame, std::int64_t time, bool inWindow) {
    FoundFrame result;
    result.time = time;
    result.frame = std::move(frame);
    result.inWindow = inWindow;
    return result;
  }

  // The stream ran out before the window: the last frame before it, if any.
  FoundFrame finish() {
    FoundFrame result;
    if (held_) result = found(std::move(held_), heldTime_, false);
    result.reachedEnd = true;
    result.dataEnd =
        dataEnd_ == AV_NOPTS_VALUE || (lastFrameEnd_ != AV_NOPTS_VALUE && lastFrameEnd_ > dataEnd_)
            ? lastFrameEnd_
            : dataEnd_;
    result.failure = failure_;
    result.outOfMemory = ranOut_;
    return result;
  }

  // How long a frame shows, in stream ticks: as the container or the
  // bitstream says, else one frame at the stream's frame rate.
  std::int64_t durationOf(const AVFrame* frame) const {
    if (ff::frameDuration(*frame) > 0) return ff::frameDuration(*frame);
    const AVRational rate = stream_->avg_frame_rate.num > 0 && stream_->avg_frame_rate.den > 0
                                ? stream_->avg_frame_rate
                                : AVRational{25, 1};
    return std::max<std::int64_t>(1, av_rescale_q(1, av_inv_q(rate), stream_->time_base));
  }

  static FoundFrame outOfMemory() {
    FoundFrame result;
    result.failure = "out of memory";
    result.outOfMemory = true;
    return result;
  }

  AVFormatContext* input_;
  AVStream* stream_;
  AVCodecContext* decoder_;
  FrameWindow window_;
  Packet packet_;
  std::unique_ptr<PackedPictures> packed_;
  Frame held_;
  std::int64_t heldTime_ = AV_NOPTS_VALUE;
  std::int64_t lastFrameEnd_ = AV_NOPTS_VALUE;
  std::int64_t dataEnd_ = AV_NOPTS_VALUE;  // of every packet read, skipped ones too
  bool drainedEarly_ = false;
  bool ranOut_ = false;  // the demuxer or the decoder said memory ran out
  bool started_ = false;
  std::string failure_;
};

}  // namespace

FoundFrame findFrame(AVFormatContext* input, AVStream* stream, AVCodecContext* decoder,
                     const FrameWindow& window) {
  return Search(input, stream, decoder, window).run();
}

}  // namespace corvana::media::ff
