#include "platform/media/passthrough/source_packets.h"

#include <algorithm>
#include <deque>

#include "platform/media/ffmpeg/packed_pictures.h"
#include "platform/media/model/asset_source.h"
#include "platform/media/model/stream_time.h"
#include "platform/media/mp4/mp4_source_index.h"
#include "platform/media/passthrough/decode_times.h"
#include "platform/media/passthrough/mpeg4_vop.h"
#include "platform/media/passthrough/picture_order_times.h"
#include "platform/media/passthrough/presentation_times.h"

namespace corvana::media {
namespace {

// A reader of one stream of the source's demuxer, the one its asset opened.
Result<std::unique_ptr<ff::SharedInput::StreamReader>> readerOf(const Asset& source,
                                                                int streamIndex) {
  if (source.source() == nullptr) {
    // The kind the opening met (memory that ran out among them) goes on.
    const std::string why = source.openError() ? source.openError()->message : "unknown error";
    const ErrorKind kind = source.openError() ? source.openError()->kind : ErrorKind::cannotOpen;
    return Error{kind, source.path() + ": " + why};
  }
  ff::SharedInput& input = source.source()->input();
  if (streamIndex < 0 || static_cast<unsigned>(streamIndex) >= input.context()->nb_streams) {
    return Error{ErrorKind::damaged, source.path() + ": the file has changed since it was opened"};
  }
  return input.readStream(streamIndex);
}

class DemuxedPackets : public SourcePackets {
 public:
  DemuxedPackets(const Asset& source, int streamIndex,
                 std::unique_ptr<ff::SharedInput::StreamReader> reader)
      : source_(source), streamIndex_(streamIndex), reader_(std::move(reader)) {
    origin_ = ff::mediaOrigin(context(), stream()->time_base) +
              toStreamTime(source.timelineStart(), stream()->time_base);
    rebuildDecodeTimes_ =
        parameters().codec_type == AVMEDIA_TYPE_VIDEO && ff::storesPresentationTimesOnly(context());
    timeSoundFrames_ = parameters().codec_type == AVMEDIA_TYPE_AUDIO;
    if (parameters().codec_type == AVMEDIA_TYPE_VIDEO && ff::timesDecodeOrderOnly(context())) {
      switch (parameters().codec_id) {
        case AV_CODEC_ID_MPEG4: {
          auto vops = std::make_shared<Mpeg4Vops>(parameters());
          presentationTimes_ =
              PresentationTimes([vops](const AVPacket& packet) { return vops->notCoded(packet); });
          rebuildPresentationTimes_ = true;
          break;
        }
        case AV_CODEC_ID_MPEG1VIDEO:
        case AV_CODEC_ID_MPEG2VIDEO:
          rebuildPresentationTimes_ = true;
          break;
        case AV_CODEC_ID_H264:
          pictureOrder_ = PictureOrderTimes::make(parameters());
          break;
        default:
          break;
      }
    }
  }

  AVRational timeBase() const override { return stream()->time_base; }
  std::int64_t startTime() const override {
    return stream()->start_time != AV_NOPTS_VALUE ? stream()->start_time - origin_ : 0;
  }
  bool timesPresentationItself() const override {
    return rebuildPresentationTimes_ || pictureOrder_ != nullptr;
  }
  bool seek(std::int64_t time) override {
    clearReadAhead();
    // Stamps that do not say where a frame is cannot say where to seek to
    // either: the stream is read from its beginning.
    if (soundByDurations_) return false;
    return reader_->seek(time + origin_, AVSEEK_FLAG_BACKWARD) >= 0;
  }
  Status rewind() override {
    clearReadAhead();
    reader_->rewind();
    return done();
  }

  // Sound whose stamps advance by much less than the frames they stamp
  // last (ff::stampsOverlapDurations) is timed frame after frame by the
  // frames' durations, from its first stamp. Decided from the stream's first
  // frames, which stay queued as the next ones to read.
  Status checkSoundStamps() {
    if (!timeSoundFrames_) return done();
    std::vector<ff::PacketTiming> timings;
    while (checked_.size() < ff::kStampsChecked) {
      Result<ff::Packet> packet = read();
      if (packet.atEnd()) break;
      if (!packet) return std::move(packet).takeError();
      timings.push_back(ff::PacketTiming::of(*packet.value()));
      checked_.push_back(std::move(packet).value());
    }
    soundByDurations_ = ff::stampsOverlapDurations(timings);
    return done();
  }
  Result<CopySample> next() override {
    if (timeSoundFrames_) return nextTimedSound();
    CORVANA_TRY(packet, nextPicture());
    // Unpacked once timed: the placeholders are told, and timed, as they
    // were stored, and the B-pictures then take their places.
    if (packed_) {
      if (Status unpacked = packed_->unpack(*packet); !unpacked) {
        return named(std::move(unpacked).takeError());
      }
    }
    return CopySample(std::move(packet));
  }

  // Packed MPEG-4 Part 2 pictures are stored unpacked, one picture a
  // sample, so that every decoder shows each of them.
  Status unpackPictures() {
    Result<std::unique_ptr<ff::PackedPictures>> packed =
        ff::PackedPictures::forStream(parameters(), stream()->time_base);
    if (!packed) return named(std::move(packed).takeError());
    packed_ = std::move(packed).value();
    return done();
  }

 private:
  Result<ff::Packet> nextPicture() {
    if (rebuildPresentationTimes_) return throughLookahead(presentationTimes_);
    if (pictureOrder_) return throughLookahead(*pictureOrder_);
    if (rebuildDecodeTimes_) return throughLookahead(decodeTimes_);
    return read();
  }

  // The unpacker's reasons do not name the file.
  Error named(Error error) const {
    return prefixedUnlessOutOfMemory(source_.path() + ": ", std::move(error));
  }

  // The next packet once `times`, which reads ahead, has given it the time
  // the container left out.
  template <class Times>
  Result<ff::Packet> throughLookahead(Times& times) {
    for (;;) {
      if (ff::Packet packet = times.pop()) return packet;
      if (ended_) return endOfStream();
      Result<ff::Packet> packet = read();
      if (packet) {
        times.push(std::move(packet).value());
      } else if (!packet.atEnd()) {
        return std::move(packet).takeError();
      } else {
        ended_ = true;
        times.finish();
      }
    }
  }

  // Sound packets of containers that time frames only by their start
  // (Matroska without block durations, for ALAC, FLAC and others) last until
  // the next one starts; the last one as long as the one before it. A copy
  // places sound by these lengths.
  Result<CopySample> nextTimedSound() {
    if (!soundAhead_) {
      CORVANA_TRY(first, readQueued());
      soundAhead_ = std::move(first);
    }
    ff::Packet current = std::move(soundAhead_);
    Result<ff::Packet> following = readQueued();
    if (following) {
      soundAhead_ = std::move(following).value();
      if (current->duration <= 0 && current->pts != AV_NOPTS_VALUE &&
          soundAhead_->pts != AV_NOPTS_VALUE && soundAhead_->pts > current->pts) {
        current->duration = soundAhead_->pts - current->pts;
      }
    } else if (!following.atEnd()) {
      return std::move(following).takeError();
    } else if (current->duration <= 0) {
      current->duration = lastSoundDuration_;
    }
    if (current->duration > 0) lastSoundDuration_ = current->duration;
    if (soundByDurations_) {
      if (nextSoundStamp_ == AV_NOPTS_VALUE) nextSoundStamp_ = ff::PacketTiming::of(*current).stamp;
      current->pts = current->dts = nextSoundStamp_;
      nextSoundStamp_ += std::max<std::int64_t>(current->duration, 0);
    }
    return CopySample(std::move(current));
  }

  // The packets the stamp check read first, then the demuxer's.
  Result<ff::Packet> readQueued() {
    if (checked_.empty()) return read();
    ff::Packet packet = std::move(checked_.front());
    checked_.pop_front();
    return packet;
  }

  // Whatever was read ahead belongs to the place being left.
  void clearReadAhead() {
    decodeTimes_.clear();
    presentationTimes_.clear();
    if (pictureOrder_) pictureOrder_->clear();
    if (packed_) packed_->clear();
    ended_ = false;
    soundAhead_.reset();
    checked_.clear();
    nextSoundStamp_ = AV_NOPTS_VALUE;
  }

  Result<ff::Packet> read() {
    ff::Packet packet(av_packet_alloc());
    if (!packet) return outOfMemory();
    for (;;) {
      const int rc = reader_->read(packet.get());
      if (rc == AVERROR_EOF) return endOfStream();
      if (rc < 0) {
        return ff::libraryError(ff::kindOf(rc, ErrorKind::damaged), source_.path() + ": ", rc);
      }
      if (packet->stream_index != streamIndex_) {
        av_packet_unref(packet.get());
        continue;
      }
      if (packet->flags & AV_PKT_FLAG_CORRUPT) {
        return Error{ErrorKind::damaged, source_.path() + ": the file is damaged or incomplete"};
      }
      if (packet->pts == AV_NOPTS_VALUE && packet->dts == AV_NOPTS_VALUE) {
        return Error{ErrorKind::damaged, source_.path() + ": a packet has no timestamp"};
      }
      // Times count from the start of the file's media.
      if (packet->pts != AV_NOPTS_VALUE) packet->pts -= origin_;
      if (packet->dts != AV_NOPTS_VALUE) packet->dts -= origin_;
      return packet;
    }
  }

  // Looked up at each use: the demuxer may have been opened afresh.
  AVFormatContext* context() const { return source_.source()->input().context(); }
  const AVStream* stream() const { return context()->streams[streamIndex_]; }
  const AVCodecParameters& parameters() const {
    return source_.source()->input().parameters(streamIndex_);
  }

  const Asset& source_;
  int streamIndex_;
  std::unique_ptr<ff::SharedInput::StreamReader> reader_;
  std::int64_t origin_ = 0;  // where the media begins, in the stream's ticks
  bool rebuildDecodeTimes_ = false;
  DecodeTimes decodeTimes_;
  bool timeSoundFrames_ = false;
  ff::Packet soundAhead_;  // read ahead to time the one before it
  std::int64_t lastSoundDuration_ = 0;
  // Sound timed by its frames' durations (see checkSoundStamps), and the
  // stamp of the next frame when it is.
  std::deque<ff::Packet> checked_;
  bool soundByDurations_ = false;
  std::int64_t nextSoundStamp_ = AV_NOPTS_VALUE;
  bool rebuildPresentationTimes_ = false;
  PresentationTimes presentationTimes_;
  std::unique_ptr<PictureOrderTimes> pictureOrder_;
  std::unique_ptr<ff::PackedPictures> packed_;
  bool ended_ = false;
};

class IndexedPackets : public SourcePackets {
 public:
  IndexedPackets(const Mp4SourceIndex& index, int streamIndex, const void* origin,
                 std::int64_t start)
      : index_(index),
        streamIndex_(streamIndex),
        samples_(index.samples(streamIndex)),
        origin_(origin),
        start_(start) {}

  AVRational timeBase() const override { return index_.timeBase(streamIndex_); }
  std::int64_t startTime() const override { return index_.startTime(streamIndex_) - start_; }
  std::optional<std::int64_t> presentationEnd() const override {
    const auto end = index_.presentationEnd(streamIndex_);
    return end ? std::optional<std::int64_t>(*end - start_) : std::nullopt;
  }

  bool seek(std::int64_t time) override {
    time += start_;
    // The last sample that decodes at or before `time`, then back to a key
    // frame; before the first sample, the first.
    const auto after =
        std::upper_bound(samples_.begin(), samples_.end(), time,
                         [](std::int64_t t, const IndexedSample& s) { return t < s.dts; });
    std::ptrdiff_t at = (after - samples_.begin()) - 1;
    while (at >= 0 && !(samples_[static_cast<std::size_t>(at)].flags & AV_PKT_FLAG_KEY)) --at;
    if (at < 0) {
      if (samples_.empty() || time >= samples_.front().dts) return false;
      at = 0;
    }
    next_ = static_cast<std::size_t>(at);
    return true;
  }
  Status rewind() override {
    next_ = 0;
    return done();
  }
  Result<CopySample> next() override {
    if (next_ >= samples_.size()) return endOfStream();
    CopySample sample(index_, samples_[next_++], origin_);
    sample.pts -= start_;
    sample.dts -= start_;
    return sample;
  }

 private:
  const Mp4SourceIndex& index_;
  int streamIndex_;
  const std::vector<IndexedSample>& samples_;
  const void* origin_;
  // Where the source's media starts on its timeline, which the samples'
  // times are counted from (Asset::timelineStart).
  std::int64_t start_;
  std::size_t next_ = 0;
};

}  // namespace

Result<std::unique_ptr<SourcePackets>> openDemuxedPackets(const Asset& source, int streamIndex) {
  CORVANA_TRY(reader, readerOf(source, streamIndex));
  auto packets = std::make_unique<DemuxedPackets>(source, streamIndex, std::move(reader));
  CORVANA_CHECK(packets->unpackPictures());
  CORVANA_CHECK(packets->checkSoundStamps());
  return std::unique_ptr<SourcePackets>(std::move(packets));
}

std::unique_ptr<SourcePackets> indexedPackets(const Mp4SourceIndex& index, int streamIndex,
                                              const Asset& source) {
  const std::int64_t start = toStreamTime(source.timelineStart(), index.timeBase(streamIndex));
  return std::make_unique<IndexedPackets>(index, streamIndex, &source, start);
}

Result<std::optional<CopySample>> seekToKeyFrame(SourcePackets& packets, std::int64_t target,
                                                 std::int64_t limit) {
  const std::int64_t first = packets.startTime();
  // One second in the stream's ticks, for example 90000 at a time base of 1/90000.
  std::int64_t step = av_rescale_q(1, AVRational{1, 1}, packets.timeBase());
  for (int attempt = 0; attempt < 16; ++attempt) {
    if (!packets.seek(target)) break;
    // This takes the sample out of the stream, so on success the caller must use the returned one:
    // the following next call gives the sample after it.
    Result<CopySample> sample = packets.next();
    // Nothing at or after the place: the stream is read from its beginning.
    if (sample.atEnd()) break;
    if (!sample) return std::move(sample).takeError();
    // Once the target lies before the stream's start there is nothing earlier to find, so a key
    // frame is accepted there even if it is shown after `limit`.
    if (sample->isKey() && (sample->presentationTime() <= limit || target < first)) {
      return std::optional<CopySample>(std::move(sample).value());
    }
    // Starting from the earlier of the target and the frame found keeps the search moving back. At
    // 90000 ticks a second, a target of 900000 that finds a frame decoding at 810000 becomes
    // 720000, and the next step is 180000. Doubling covers long gaps between key frames within the
    // 16 attempts.
    target = std::min(target, sample->decodeTime()) - step;
    step *= 2;
  }
  // The stream cannot be sought to the right place: read it from the beginning.
  CORVANA_CHECK(packets.rewind());
  // An empty result means that the packets are rewound and no sample has been taken.
  return std::optional<CopySample>();
}

}  // namespace corvana::media
