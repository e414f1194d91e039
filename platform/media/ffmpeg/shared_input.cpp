#include "platform/media/ffmpeg/shared_input.h"

#include <algorithm>
#include <set>

namespace corvana::media::ff {
namespace {

// What one reader that has fallen behind may hold before it stops collecting
// packets and catches up by reading again later.
constexpr std::size_t kMostWaitingBytes = 32u << 20;
constexpr std::size_t kMostWaitingPackets = 8192;
// How far to read after going back to the beginning by a seek to see that
// every stream read starts with the packet it first started with.
constexpr int kMostCheckedPackets = 4096;

}  // namespace

PacketMark PacketMark::of(const AVPacket& packet) {
  return {packet.stream_index, packet.pos, packet.dts, packet.pts, packet.size, packet.flags};
}

Result<std::shared_ptr<SharedInput>> SharedInput::open(const std::string& path,
                                                       PatchFinder patches) {
  std::shared_ptr<SharedInput> input(new SharedInput(path, std::move(patches)));
  CORVANA_CHECK(input->openDemuxer());
  input->scratch_.reset(av_packet_alloc());
  if (!input->scratch_) return outOfMemory();
  return input;
}

SharedInput::~SharedInput() = default;

Status SharedInput::openDemuxer() {
  CORVANA_TRY(opened, openInput(path_, patches_));
  if (!header_) {
    header_ = std::move(opened);
    for (unsigned i = 0; i < header_->nb_streams; ++i) {
      CodecParameters copy = copyCodecParameters(header_->streams[i]->codecpar);
      if (!copy) return outOfMemory();
      parameters_.push_back(std::move(copy));
    }
  } else {
    // Compared with the streams found when the file was first opened: a
    // demuxer that has read on may have found more since (MPEG-TS).
    if (opened->nb_streams != parameters_.size()) {
      return Error{ErrorKind::damaged, path_ + ": the file has changed since it was opened"};
    }
    // The header's demuxer stays open (see `context()`); only one opened
    // again before, which nobody outside this class holds, is closed here.
    reopened_ = std::move(opened);
  }
  ++opens_;
  waitingForKeys_.clear();
  atBeginning_ = true;
  fromBeginning_ = true;
  seen_.clear();
  readAhead_.clear();
  return done();
}

std::unique_ptr<SharedInput::StreamReader> SharedInput::readStream(int stream) {
  std::unique_ptr<StreamReader> reader(new StreamReader(shared_from_this(), stream));
  // It follows the demuxer from the start when nothing of its stream has
  // been read (or skipped) since the demuxer was there.
  reader->reader_.following = startsToCome(stream);
  readers_.push_back(&reader->reader_);
  if (reader->reader_.following && stream >= 0 &&
      static_cast<unsigned>(stream) < demuxer()->nb_streams) {
    demuxer()->streams[stream]->discard = AVDISCARD_DEFAULT;
  }
  return reader;
}

bool SharedInput::startsToCome(int stream) const {
  if (readingFromStart_ || stream < 0 || static_cast<unsigned>(stream) >= demuxer()->nb_streams) {
    return false;
  }
  if (atBeginning_) return true;
  return fromBeginning_ && seen_.count(stream) == 0 &&
         demuxer()->streams[stream]->discard == AVDISCARD_DEFAULT;
}

void SharedInput::release(Reader* reader) {
  readers_.erase(std::remove(readers_.begin(), readers_.end(), reader), readers_.end());
}

void SharedInput::stopFollowing() {
  for (Reader* reader : readers_) {
    reader->following = false;
    reader->passed = -1;
  }
}

void SharedInput::applyDiscard() {
  std::set<int> wanted;
  for (const Reader* reader : readers_) wanted.insert(reader->stream);
  for (unsigned i = 0; i < demuxer()->nb_streams; ++i) {
    demuxer()->streams[i]->discard =
        wanted.count(static_cast<int>(i)) ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  }
}

int SharedInput::readFromStart(AVPacket* packet) {
  if (!readingFromStart_) {
    stopFollowing();
    readingFromStart_ = true;
    // Every stream from the first packet: only a demuxer that has read
    // nothing yet, with no stream left out, gives that.
    if (!atBeginning_ || !readAhead_.empty()) {
      if (Status reopened = openDemuxer(); !reopened) return AVERROR(EIO);
    }
  }
  return nextPacket(packet);
}

int SharedInput::nextPacket(AVPacket* packet) {
  atBeginning_ = false;
  int rc = 0;
  if (!readAhead_.empty()) {
    av_packet_move_ref(packet, readAhead_.front().get());
    readAhead_.pop_front();
  } else {
    rc = av_read_frame(demuxer(), packet);
  }
  if (rc >= 0 && fromBeginning_) {
    seen_.insert(packet->stream_index);
    firsts_.try_emplace(packet->stream_index, markOf(*packet));
  }
  return rc;
}

int SharedInput::moveToBeginning() {
  if (atBeginning_) return 0;
  readAhead_.clear();
  // The streams read from the beginning: a seek is taken when each starts
  // with the first packet it started with before, and a stream whose first
  // packet is not known is read from a fresh demuxer.
  std::set<int> checked;
  for (const Reader* reader : readers_) {
    if (reader->anchor.beginning) checked.insert(reader->stream);
  }
  bool known = !checked.empty();
  for (int stream : checked) known = known && firsts_.count(stream) != 0;
  if (known) {
    // Containers differ in which way back gives their first packets again.
    // A seek on the stream whose first packet lies first in the file, to
    // that packet's time, finds it where the index lists every stream
    // (MPEG-4) or the demuxer indexed what it read (Matroska, whose cues
    // list only key frames and would lead past the sound stored before the
    // first one); a seek to the file's start time serves streams timed by
    // their parser (raw streams); the first byte serves containers that
    // carry their timestamps in every packet and seek by searching for a
    // time (MPEG-TS).
    const PacketMark* earliest = nullptr;
    for (int stream : checked) {
      const PacketMark& first = firsts_.at(stream);
      if (earliest == nullptr || (first.pos >= 0 && first.pos < earliest->pos)) earliest = &first;
    }
    const std::int64_t start = demuxer()->start_time != AV_NOPTS_VALUE ? demuxer()->start_time : 0;
    struct Way {
      int stream;
      std::int64_t target;
      int flags;
    };
    const Way ways[] = {
        {earliest->stream, earliest->dts != AV_NOPTS_VALUE ? earliest->dts : earliest->pts,
         AVSEEK_FLAG_BACKWARD},
        {-1, start, AVSEEK_FLAG_BACKWARD},
        // MPEG-TS, whose timestamp seek searches for a time and lands near it.
        {-1, 0, AVSEEK_FLAG_BYTE}};
    for (const Way& way : ways) {
      if (way.target == AV_NOPTS_VALUE) continue;
      if (seek(way.stream, way.target, way.flags) < 0) continue;
      std::set<int> unseen = checked;
      bool same = true;
      for (int read = 0; read < kMostCheckedPackets && same && !unseen.empty(); ++read) {
        Packet packet(av_packet_alloc());
        if (!packet) return AVERROR(ENOMEM);
        if (av_read_frame(demuxer(), packet.get()) < 0) break;
        const int got = packet->stream_index;
        if (unseen.erase(got) != 0) same = firsts_.at(got) == markOf(*packet);
        readAhead_.push_back(std::move(packet));
      }
      if (same && unseen.empty()) {
        atBeginning_ = true;
        fromBeginning_ = true;
        seen_.clear();
        return 0;
      }
      readAhead_.clear();
    }
  }
  // The seek did not find the packets the file starts with: a demuxer
  // opened afresh does.
  if (Status reopened = openDemuxer(); !reopened) {
    return reopened.error().kind == ErrorKind::outOfMemory ? AVERROR(ENOMEM) : AVERROR(EIO);
  }
  applyDiscard();
  return 0;
}

void SharedInput::learnFirsts() {
  if (!fromBeginning_ || readingFromStart_) return;
  std::set<int> missing;
  for (unsigned i = 0; i < demuxer()->nb_streams; ++i) {
    const AVStream* stream = demuxer()->streams[i];
    const AVMediaType type = stream->codecpar->codec_type;
    if ((type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) &&
        stream->discard != AVDISCARD_ALL && firsts_.count(static_cast<int>(i)) == 0) {
      missing.insert(static_cast<int>(i));
    }
  }
  // The packets read here are read again by whoever needs them.
  for (int read = 0; read < kMostCheckedPackets && !missing.empty(); ++read) {
    if (nextPacket(scratch_.get()) < 0) break;
    missing.erase(scratch_->stream_index);
    av_packet_unref(scratch_.get());
  }
}

int SharedInput::moveTo(const Anchor& anchor) {
  readingFromStart_ = false;
  stopFollowing();
  for (Reader* reader : readers_) {
    if (reader->anchor == anchor) {
      reader->passed = 0;
      reader->lost = false;
    }
  }
  int rc = 0;
  if (anchor.beginning) {
    applyDiscard();
    rc = moveToBeginning();
  } else {
    learnFirsts();
    applyDiscard();
    readAhead_.clear();
    atBeginning_ = false;
    fromBeginning_ = false;
    settleEarlierSeeks(anchor.stream, anchor.timestamp);
    rc = seek(anchor.stream, anchor.timestamp, anchor.flags);
  }
  if (rc < 0) return rc;
  for (Reader* reader : readers_) {
    if (reader->anchor == anchor && reader->received == 0) reader->following = true;
  }
  return 0;
}

PacketMark SharedInput::markOf(const AVPacket& packet) const {
  PacketMark mark = PacketMark::of(packet);
  // Decode times that the file does not store are the demuxer's guesses
  // from what it has read since its last seek, which differ with the way
  // there; the packet is the same.
  if (storesPresentationTimesOnly(header_.get())) mark.dts = AV_NOPTS_VALUE;
  return mark;
}

int SharedInput::seek(int stream, std::int64_t timestamp, int flags) {
  if (stream >= 0 && !(flags & (AVSEEK_FLAG_ANY | AVSEEK_FLAG_BYTE)))
    waitingForKeys_.insert(stream);
  return av_seek_frame(demuxer(), stream, timestamp, flags);
}

void SharedInput::settleEarlierSeeks(int stream, std::int64_t timestamp) {
  // A seek that asks for a key frame leaves its stream waiting for one in
  // some demuxers until one is read, and the wait changes where a later
  // seek on another stream lands: FFmpeg 9.0's Matroska demuxer, which
  // would start a sound stream at the first packet past a picture stored
  // out of order, starts it later while the picture stream still waits
  // (1.003 s in place of 0.981 s for 1.010 s). A demuxer of the reader's
  // own has no stream waiting; a seek that takes any packet ends the wait.
  for (int waiting : waitingForKeys_) {
    if (waiting == stream || static_cast<unsigned>(waiting) >= demuxer()->nb_streams) continue;
    // At the time about to be sought, where the demuxer goes next anyway.
    const AVRational from = stream >= 0 && static_cast<unsigned>(stream) < demuxer()->nb_streams
                                ? demuxer()->streams[stream]->time_base
                                : AV_TIME_BASE_Q;
    av_seek_frame(demuxer(), waiting,
                  av_rescale_q(timestamp, from, demuxer()->streams[waiting]->time_base),
                  AVSEEK_FLAG_ANY);
  }
  waitingForKeys_.clear();
}

void SharedInput::distribute(const AVPacket& packet, Reader* asking, AVPacket* out,
                             bool& delivered) {
  const PacketMark mark = markOf(packet);
  for (Reader* reader : readers_) {
    if (reader->stream != packet.stream_index) continue;
    if (reader->following) {
      if (reader == asking && reader->waiting.empty() && !delivered) {
        if (av_packet_ref(out, &packet) < 0) {
          reader->following = false;  // read again later
          continue;
        }
        delivered = true;
      } else {
        Packet copy(av_packet_clone(&packet));
        if (!copy) {
          reader->following = false;
          continue;
        }
        reader->waitingBytes += static_cast<std::size_t>(std::max(copy->size, 0));
        reader->waiting.push_back(std::move(copy));
        // Far behind: it reads the rest again when it gets there.
        if (reader->waitingBytes > kMostWaitingBytes ||
            reader->waiting.size() > kMostWaitingPackets) {
          reader->following = false;
          reader->passed = -1;
        }
      }
      ++reader->received;
      reader->last = mark;
    } else if (reader->last && *reader->last == mark) {
      reader->following = true;  // its next packets come next
    } else if (reader->passed >= 0 && ++reader->passed >= reader->received) {
      reader->lost = true;  // its own anchor read again did not give its packets again
    }
  }
}

int SharedInput::readFor(Reader& reader, AVPacket* packet) {
  if (!reader.waiting.empty()) {
    av_packet_move_ref(packet, reader.waiting.front().get());
    reader.waitingBytes -= static_cast<std::size_t>(std::max(reader.waiting.front()->size, 0));
    reader.waiting.pop_front();
    return 0;
  }
  if (reader.ended) return reader.endCode;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!reader.following) {
      if (attempt > 0) {
        // Read again from a fresh demuxer.
        if (Status reopened = openDemuxer(); !reopened) return AVERROR(EIO);
        stopFollowing();
      }
      if (const int rc = moveTo(reader.anchor); rc < 0) return rc;
    }
    for (;;) {
      const int rc = nextPacket(scratch_.get());
      if (rc < 0) {
        for (Reader* other : readers_) {
          if (!other->following) continue;
          other->ended = true;
          other->endCode = rc;
        }
        if (reader.following) return rc;
        break;  // its packets never came again
      }
      bool delivered = false;
      distribute(*scratch_, &reader, packet, delivered);
      av_packet_unref(scratch_.get());
      if (delivered) return 0;
      if (reader.lost) break;
    }
  }
  return AVERROR_INVALIDDATA;
}

int SharedInput::seekFor(Reader& reader, std::int64_t timestamp, int flags) {
  reader.anchor = Anchor{false, reader.stream, timestamp, flags};
  reader.waiting.clear();
  reader.waitingBytes = 0;
  reader.received = 0;
  reader.last.reset();
  reader.ended = false;
  return moveTo(reader.anchor);
}

void SharedInput::rewindFor(Reader& reader) {
  reader.anchor = Anchor{};
  reader.waiting.clear();
  reader.waitingBytes = 0;
  reader.received = 0;
  reader.last.reset();
  reader.ended = false;
  reader.following = startsToCome(reader.stream);
}

SharedInput::StreamReader::StreamReader(std::shared_ptr<SharedInput> input, int stream)
    : input_(std::move(input)) {
  reader_.stream = stream;
}

SharedInput::StreamReader::~StreamReader() {
  input_->release(&reader_);
}

int SharedInput::StreamReader::seek(std::int64_t timestamp, int flags) {
  return input_->seekFor(reader_, timestamp, flags);
}

void SharedInput::StreamReader::rewind() {
  input_->rewindFor(reader_);
}

int SharedInput::StreamReader::read(AVPacket* packet) {
  return input_->readFor(reader_, packet);
}

}  // namespace corvana::media::ff
