#include "platform/media/ffmpeg/ffmpeg.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/base/frame_limits.h"
#include "platform/media/ffmpeg/dolby_vision.h"

namespace corvana::media::ff {
namespace {

// Whether the header alone leaves out something the commands need.
bool needsStreamInfo(const AVFormatContext* input) {
  if (!isMpeg4Family(input)) return true;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVCodecParameters* p = input->streams[i]->codecpar;
    // An MPEG-4 Part 2 sample description may leave its picture size to the
    // stream's own header; a VP9 one its profile and pixel format.
    if (p->codec_type == AVMEDIA_TYPE_AUDIO && p->sample_rate <= 0) return true;
    if (p->codec_type == AVMEDIA_TYPE_VIDEO &&
        (p->width <= 0 || p->height <= 0 ||
         (p->codec_id == AV_CODEC_ID_VP9 && (p->format < 0 || p->profile < 0)))) {
      return true;
    }
  }
  return false;
}

// One option dictionary per stream, in the array the library takes (and
// whose entries it may replace); each entry is freed with the array.
class StreamOptions {
 public:
  explicit StreamOptions(unsigned count) : entries_(count, nullptr) {}
  ~StreamOptions() {
    for (AVDictionary* entry : entries_) DictionaryDeleter{}(entry);
  }
  StreamOptions(const StreamOptions&) = delete;
  StreamOptions& operator=(const StreamOptions&) = delete;

  AVDictionary** get() { return entries_.data(); }
  AVDictionary*& operator[](unsigned i) { return entries_[i]; }

 private:
  std::vector<AVDictionary*> entries_;
};

// Reads the first frames of each stream. The decoders it sets up refuse
// pictures past the decoding bound before taking their memory. Fails only
// when memory ran out: a stream it cannot make sense of keeps what the
// header said.
Status findStreamInfo(AVFormatContext* input) {
  const unsigned count = input->nb_streams;
  StreamOptions options(count);
  const std::string limit = std::to_string(static_cast<std::int64_t>(base::kLargestDecodedSide) *
                                           base::kLargestDecodedSide);
  for (unsigned i = 0; i < count; ++i) av_dict_set(&options[i], "max_pixels", limit.c_str(), 0);
  const int rc = avformat_find_stream_info(input, options.get());
  if (rc == AVERROR(ENOMEM)) return outOfMemory();
  return done();
}

}  // namespace

PacketTiming PacketTiming::of(const AVPacket& packet) {
  return {packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts, packet.duration};
}

bool stampsOverlapDurations(const std::vector<PacketTiming>& packets) {
  if (packets.size() < 2) return false;
  for (std::size_t i = 1; i < packets.size(); ++i) {
    const PacketTiming& before = packets[i - 1];
    const PacketTiming& after = packets[i];
    if (before.stamp == AV_NOPTS_VALUE || after.stamp == AV_NOPTS_VALUE) return false;
    const std::int64_t step = after.stamp - before.stamp;
    if (before.duration <= 0 || step < 0 || 2 * step >= before.duration) return false;
  }
  return true;
}

bool isMpeg4Family(const AVFormatContext* input) {
  return input->iformat != nullptr && std::strstr(input->iformat->name, "mp4") != nullptr;
}

std::string errorText(int code) {
  char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
  if (av_strerror(code, buffer, sizeof buffer) < 0) return "unknown error";
  return buffer;
}

ErrorKind kindOf(int code, ErrorKind otherwise) {
  if (code == AVERROR(ENOMEM)) return ErrorKind::outOfMemory;
  if (code == AVERROR_INVALIDDATA) return ErrorKind::damaged;
  return otherwise;
}

ErrorKind kindOfOpening(int code, ErrorKind otherwise) {
  return code == AVERROR(EAGAIN) ? ErrorKind::outOfMemory : kindOf(code, otherwise);
}

Error libraryError(ErrorKind kind, const std::string& context, int code) {
  return {kind, context + (kind == ErrorKind::outOfMemory ? "out of memory" : errorText(code))};
}

namespace {

// The patches an opened MPEG-4 file needs, read through its demuxer's own
// I/O (no other descriptor is opened on the file), which is left where it
// was: the demuxer seeks to every box and sample it reads.
Result<std::vector<BytePatch>> findPatches(AVFormatContext* context, const PatchFinder& patches) {
  AVIOContext* pb = context->pb;
  if (!isMpeg4Family(context) || pb == nullptr || !(pb->seekable & AVIO_SEEKABLE_NORMAL)) {
    return std::vector<BytePatch>();
  }
  const std::int64_t size = avio_size(pb);
  if (size <= 0) return std::vector<BytePatch>();
  const std::int64_t place = avio_tell(pb);
  const ReadAt read = [pb](std::uint8_t* data, std::size_t count, std::uint64_t offset) {
    return count <= static_cast<std::size_t>(std::numeric_limits<int>::max()) &&
           avio_seek(pb, static_cast<std::int64_t>(offset), SEEK_SET) ==
               static_cast<std::int64_t>(offset) &&
           avio_read(pb, data, static_cast<int>(count)) == static_cast<int>(count);
  };
  auto found = patches(read, static_cast<std::uint64_t>(size));
  avio_seek(pb, place, SEEK_SET);
  return found;
}

}  // namespace

std::string decodeErrorText(int code) {
  return errorText(code == AVERROR(EPERM) ? AVERROR_INVALIDDATA : code);
}

Error decodeError(const std::string& context, int code) {
  const ErrorKind kind = kindOf(code, ErrorKind::damaged);
  if (kind == ErrorKind::outOfMemory) return libraryError(kind, context, code);
  return {kind, context + decodeErrorText(code)};
}

Result<Input> openInput(const std::string& path, const PatchFinder& patches) {
  // The libraries' own log lines would mix with the tool's one-line output.
  static const bool quiet = (av_log_set_level(AV_LOG_QUIET), true);
  (void)quiet;
  Dictionary options = makeOptions({{"protocol_whitelist", "file"}});
  AVFormatContext* context = nullptr;
  // The "file:" prefix keeps the path a path, whatever it looks like.
  const std::string url = "file:" + path;
  const int rc = withOptions(options, [&](AVDictionary** entries) {
    return avformat_open_input(&context, url.c_str(), nullptr, entries);
  });
  // Memory that ran out is no fault of the file, and is said as such; any
  // other failure means the file cannot be read as media.
  if (rc < 0) {
    return libraryError(rc == AVERROR(ENOMEM) ? ErrorKind::outOfMemory : ErrorKind::cannotOpen, "",
                        rc);
  }
  Input input(context);
  if (patches) {
    CORVANA_TRY(found, findPatches(input.get(), patches));
    if (!found.empty()) {
      // Opened again, reading the mended bytes from the start.
      input.reset();
      Dictionary again = makeOptions({{"protocol_whitelist", "file"}});
      Result<AVFormatContext*> mended = Error{ErrorKind::cannotOpen, "unknown error"};
      withOptions(again, [&](AVDictionary** entries) {
        mended = openPatchedInput(url, std::move(found), entries);
        return 0;
      });
      if (!mended) return std::move(mended).takeError();
      input.reset(*mended);
    }
  }
  nameDolbyVisionCodecs(input.get());
  if (needsStreamInfo(input.get())) CORVANA_CHECK(findStreamInfo(input.get()));
  return input;
}

std::optional<std::int64_t> keyFrameLanding(AVFormatContext* input, int stream, std::int64_t target,
                                            std::int64_t start) {
  Packet packet(av_packet_alloc());
  if (!packet) return std::nullopt;
  std::int64_t at = target;
  std::int64_t step = std::max<std::int64_t>(
      1, av_rescale_q(1, AVRational{1, 1}, input->streams[stream]->time_base));
  for (int attempt = 0; attempt < 16; ++attempt) {
    const bool last = at < start;
    if (av_seek_frame(input, stream, at, AVSEEK_FLAG_BACKWARD) < 0) return std::nullopt;
    bool key = false;
    std::int64_t shown = AV_NOPTS_VALUE;
    while (av_read_frame(input, packet.get()) >= 0) {
      const bool ours = packet->stream_index == stream;
      const std::int64_t dts = packet->dts;
      key = ours && (packet->flags & AV_PKT_FLAG_KEY);
      shown = packet->pts;
      av_packet_unref(packet.get());
      if (key || (ours && dts != AV_NOPTS_VALUE && dts > target)) break;
    }
    if (key && shown != AV_NOPTS_VALUE && shown <= target) return at;
    if (last) break;
    at -= step;
    step *= 2;
  }
  return std::nullopt;
}

std::optional<std::int64_t> mpeg4TracksEnd(const AVFormatContext* input) {
  if (!isMpeg4Family(input)) return std::nullopt;
  std::optional<std::int64_t> end;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVStream* stream = input->streams[i];
    const AVMediaType type = stream->codecpar->codec_type;
    if ((type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_VIDEO) ||
        (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) || stream->duration == AV_NOPTS_VALUE ||
        stream->duration <= 0) {
      continue;
    }
    const std::int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    const std::int64_t stop =
        av_rescale_q(start + stream->duration, stream->time_base, AV_TIME_BASE_Q);
    if (!end || stop > *end) end = stop;
  }
  return end;
}

bool lengthFromLastTimestamps(const AVFormatContext* input) {
  // The estimation method is only set when the file was read further than
  // its header, which MPEG-4 files are not.
  return !isMpeg4Family(input) && input->duration != AV_NOPTS_VALUE &&
         input->duration_estimation_method == AVFMT_DURATION_FROM_PTS;
}

bool lengthIsGuessed(const AVFormatContext* input) {
  // An MPEG-4 file states its length in its headers, which the demuxer
  // hands on in the context's duration or (in newer versions, unprobed)
  // only in the streams'; it never guesses one.
  if (isMpeg4Family(input) && input->duration == AV_NOPTS_VALUE) {
    const std::optional<std::int64_t> end = mpeg4TracksEnd(input);
    return !end || *end <= 0;
  }
  return input->duration == AV_NOPTS_VALUE || input->duration <= 0 ||
         input->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE;
}

bool lengthMayCountFromZero(const AVFormatContext* input) {
  return !isMpeg4Family(input) && input->duration != AV_NOPTS_VALUE &&
         input->duration_estimation_method == AVFMT_DURATION_FROM_STREAM &&
         input->start_time != AV_NOPTS_VALUE && input->start_time > 0;
}

bool storesPresentationTimesOnly(const AVFormatContext* input) {
  return input->iformat != nullptr && std::strstr(input->iformat->name, "matroska") != nullptr;
}

bool timesDecodeOrderOnly(const AVFormatContext* input) {
  return input->iformat != nullptr && std::strcmp(input->iformat->name, "avi") == 0;
}

std::int64_t mediaOrigin(const AVFormatContext* input, AVRational timeBase) {
  if (isMpeg4Family(input) || input->start_time == AV_NOPTS_VALUE || input->start_time <= 0) {
    return 0;
  }
  return av_rescale_q(input->start_time, AV_TIME_BASE_Q, timeBase);
}

}  // namespace corvana::media::ff
