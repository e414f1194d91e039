#include "platform/media/ffmpeg/stream_info_memory.h"

#include <sys/stat.h>

#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

#include "platform/media/ffmpeg/ffmpeg_output.h"

namespace corvana::media::ff {
namespace {

struct StreamInfo {
  CodecParameters parameters;
  AVRational timeBase{0, 1};
  std::int64_t startTime = AV_NOPTS_VALUE;
  std::int64_t duration = AV_NOPTS_VALUE;
  std::int64_t frameCount = 0;
  AVRational averageRate{0, 1};
  AVRational baseRate{0, 1};
  AVRational sampleAspect{0, 1};
};

struct FileInfo {
  std::int64_t startTime = AV_NOPTS_VALUE;
  std::int64_t duration = AV_NOPTS_VALUE;
  std::int64_t bitRate = 0;
  AVDurationEstimationMethod method = AVFMT_DURATION_FROM_PTS;
  // Matroska and WebM store presentation times only; the decode times the
  // demuxer guesses for reordered frames come from the reorder depth that
  // decoding the first frames found, which the results alone do not set up.
  bool decodeTimesGuessed = false;
  std::vector<StreamInfo> streams;
};

// A file is the same file while its identity and contents' stamp hold.
using FileKey = std::tuple<std::string, dev_t, ino_t, off_t, std::int64_t, long>;

std::optional<FileKey> keyOf(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return FileKey{path,           status.st_dev,         status.st_ino,
                 status.st_size, status.st_mtim.tv_sec, status.st_mtim.tv_nsec};
}

// Handles are opened on worker threads as well as the main one.
std::mutex memoryLock;
std::map<FileKey, FileInfo>& memory() {
  static std::map<FileKey, FileInfo> files;
  return files;
}

bool sameStreams(const AVFormatContext* input, const FileInfo& info) {
  if (input->nb_streams != info.streams.size()) return false;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVStream* stream = input->streams[i];
    const StreamInfo& known = info.streams[i];
    if (stream->codecpar->codec_type != known.parameters->codec_type ||
        stream->codecpar->codec_id != known.parameters->codec_id ||
        av_cmp_q(stream->time_base, known.timeBase) != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool recallStreamInfo(AVFormatContext* input, const std::string& path, InputUse use) {
  const auto key = keyOf(path);
  if (!key) return false;
  std::lock_guard lock(memoryLock);
  const auto found = memory().find(*key);
  if (found == memory().end() || !sameStreams(input, found->second)) return false;
  if (found->second.decodeTimesGuessed && use != InputUse::copyingPackets) return false;
  const FileInfo& info = found->second;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    if (avcodec_parameters_copy(input->streams[i]->codecpar, info.streams[i].parameters.get()) <
        0) {
      return false;
    }
  }
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    AVStream* stream = input->streams[i];
    const StreamInfo& known = info.streams[i];
    stream->start_time = known.startTime;
    stream->duration = known.duration;
    stream->nb_frames = known.frameCount;
    stream->avg_frame_rate = known.averageRate;
    stream->r_frame_rate = known.baseRate;
    stream->sample_aspect_ratio = known.sampleAspect;
  }
  input->start_time = info.startTime;
  input->duration = info.duration;
  input->bit_rate = info.bitRate;
  input->duration_estimation_method = info.method;
  return true;
}

void rememberStreamInfo(const AVFormatContext* input, const std::string& path) {
  // A raw elementary stream (ADTS, MP3, H.264), whose length is at best
  // guessed from its bit rate, gets its packets' durations, and with them
  // their timestamps, from the parser that reading its first frames set up:
  // a handle given only the results would read packets without times.
  if (lengthIsGuessed(input)) return;
  const auto key = keyOf(path);
  if (!key) return;
  FileInfo info;
  info.startTime = input->start_time;
  info.duration = input->duration;
  info.bitRate = input->bit_rate;
  info.method = input->duration_estimation_method;
  info.decodeTimesGuessed = storesPresentationTimesOnly(input);
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVStream* stream = input->streams[i];
    CodecParameters parameters = copyCodecParameters(stream->codecpar);
    if (!parameters) return;
    info.streams.push_back({std::move(parameters), stream->time_base, stream->start_time,
                            stream->duration, stream->nb_frames, stream->avg_frame_rate,
                            stream->r_frame_rate, stream->sample_aspect_ratio});
  }
  std::lock_guard lock(memoryLock);
  memory().insert_or_assign(*key, std::move(info));
}

}  // namespace corvana::media::ff
