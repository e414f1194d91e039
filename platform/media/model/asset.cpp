#include "platform/media/model/asset.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <optional>

#include "platform/media/ffmpeg/display_matrix.h"
#include "platform/media/ffmpeg/ffmpeg.h"
#include "platform/media/ffmpeg/ffmpeg_compat.h"
#include "platform/media/model/asset_source.h"
#include "platform/media/model/stream_time.h"
#include "platform/media/mp4/mp4_fragments.h"
#include "platform/media/mp4/mp4_source_index.h"

namespace corvana::media {
namespace {

graphics::Size displayedSize(const AVStream* stream) {
  const AVCodecParameters* par = stream->codecpar;
  double width = par->width;
  AVRational sar =
      stream->sample_aspect_ratio.num > 0 ? stream->sample_aspect_ratio : par->sample_aspect_ratio;
  if (sar.num > 0 && sar.den > 0) width = width * sar.num / sar.den;
  return {width, static_cast<double>(par->height)};
}

MediaType typeOf(const AVStream* stream) {
  switch (stream->codecpar->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      // Cover art is stored as a video stream but is not a picture track.
      return (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) ? MediaType::other
                                                                 : MediaType::video;
    case AVMEDIA_TYPE_AUDIO:
      return MediaType::audio;
    default:
      return MediaType::other;
  }
}

struct MeasuredLengths {
  // Per stream, in its own ticks; AV_NOPTS_VALUE where it has no packet.
  std::vector<std::int64_t> lengths;
  // Per stream, the duration most of its packets last (0 when none states
  // one): the frame duration of a raw stream, which the parser takes from
  // the stream's own timing information.
  std::vector<std::int64_t> commonDurations;
  bool untimed = false;
};

// Where each stream's packets end, in its own ticks from its first
// timestamp: read to the end of the file, never decoded. A packet without
// a timestamp (raw video) follows the one before it.
MeasuredLengths measuredLengths(ff::SharedInput& input) {
  const unsigned count = input.context()->nb_streams;
  std::vector<std::int64_t> first(count, AV_NOPTS_VALUE), end(count, AV_NOPTS_VALUE);
  std::vector<std::map<std::int64_t, int>> durations(count);
  MeasuredLengths measured;
  bool& untimed = measured.untimed;
  ff::Packet packet(av_packet_alloc());
  while (packet && input.readFromStart(packet.get()) >= 0) {
    const auto i = static_cast<unsigned>(packet->stream_index);
    if (i < count) {
      std::int64_t at = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
      if (at == AV_NOPTS_VALUE) {
        untimed = true;
        at = end[i] == AV_NOPTS_VALUE ? 0 : end[i];
      }
      if (first[i] == AV_NOPTS_VALUE || at < first[i]) first[i] = at;
      const std::int64_t stop = at + std::max<std::int64_t>(packet->duration, 0);
      if (end[i] == AV_NOPTS_VALUE || stop > end[i]) end[i] = stop;
      if (packet->duration > 0) ++durations[i][packet->duration];
    }
    av_packet_unref(packet.get());
  }
  input.endReadingFromStart();
  measured.lengths.assign(count, AV_NOPTS_VALUE);
  measured.commonDurations.assign(count, 0);
  for (unsigned i = 0; i < count; ++i) {
    if (first[i] != AV_NOPTS_VALUE) measured.lengths[i] = end[i] - first[i];
    int most = 0;
    for (const auto& [duration, seen] : durations[i]) {
      if (seen > most) most = seen, measured.commonDurations[i] = duration;
    }
  }
  return measured;
}

// A fragmented MPEG-4 file states no length (or an unknown one), and what
// the demuxer works out from the fragments it has read leaves out each
// track's last sample: its tracks are measured from the fragments' own
// tables, from the earliest presentation time to the latest end. False when
// the file is not fragmented or its fragments cannot be read.
bool measureFragments(AssetSource& source, std::vector<AssetTrack>& tracks, MediaTime& duration) {
  // Other containers are never looked at box by box.
  if (!source.isFragmented()) return false;
  std::vector<int> streams;
  for (const auto& track : tracks) {
    if (track.type != MediaType::other) streams.push_back(track.trackIndex);
  }
  // Kept for a copy of the file, which reads its samples from it.
  const auto index = source.index(streams);
  if (!index) return false;
  MediaTime longest = MediaTime::zero();
  for (auto& track : tracks) {
    const auto& samples = (*index)->samples(track.trackIndex);
    if (track.type == MediaType::other || samples.empty()) continue;
    std::int64_t first = samples.front().pts, end = first;
    for (const auto& sample : samples) {
      first = std::min(first, sample.pts);
      end = std::max(end, sample.pts + sample.duration);
    }
    const AVRational timeBase = (*index)->timeBase(track.trackIndex);
    track.timeRange = {fromStreamTime(first, timeBase), fromStreamTime(end - first, timeBase)};
    if (longest < track.timeRange.end()) longest = track.timeRange.end();
  }
  duration = longest;
  return true;
}

// An MPEG-4 movie whose tracks all start after 0 is counted from the
// earliest of them, so that its length is what its media lasts and a copy
// opens with its first frame. Returns that start, zero when there is none.
// An edit list that starts a movie with an empty stretch means it (a cut
// that began before its first key frame): only tracks that no edit list
// places start where their first frame does. `measured`: the duration is
// where the last track ends (a fragmented file's), not the length the
// movie header gives.
MediaTime countFromEarliestTrack(AssetSource& source, std::vector<AssetTrack>& tracks,
                                 MediaTime& duration, bool measured) {
  MediaTime earliest = MediaTime::invalid();
  for (const auto& track : tracks) {
    if (track.type == MediaType::other) continue;
    if (!track.timeRange.start.isNumeric()) return MediaTime::zero();
    if (!earliest.isNumeric() || track.timeRange.start < earliest) earliest = track.timeRange.start;
  }
  if (!earliest.isNumeric() || !(MediaTime::zero() < earliest)) return MediaTime::zero();
  if (source.hasEditLists()) return MediaTime::zero();
  MediaTime latest = MediaTime::invalid();
  for (auto& track : tracks) {
    if (track.type == MediaType::other) continue;
    track.timeRange.start = track.timeRange.start - earliest;
    const MediaTime end = track.timeRange.end();
    if (end.isNumeric() && (!latest.isNumeric() || latest < end)) latest = end;
  }
  // A header's length is the longest track's media, from its first sample:
  // what the tracks now end at. A length measured to the last end moves by
  // the start.
  if (measured && duration.isNumeric()) {
    duration = duration - earliest;
  } else if (latest.isNumeric()) {
    duration = latest;
  }
  return earliest;
}

}  // namespace

std::shared_ptr<const Asset> Asset::open(const std::string& path, files::InputReads reads) {
  auto asset = std::make_shared<Asset>();
  asset->path_ = path;
  // Before opening: a pipe read here would be gone, or never come, when the
  // export opens it again.
  if (Status allowed = files::checkInput(path, reads); !allowed) {
    asset->openError_ = std::move(allowed).takeError();
    return asset;
  }
  Result<std::shared_ptr<ff::SharedInput>> opened =
      ff::SharedInput::open(path, mp4::fragmentBasePatches);
  if (!opened) {
    Error error = std::move(opened).takeError();
    if (error.message.empty()) error.message = "unknown error";
    asset->openError_ = std::move(error);
    return asset;
  }
  asset->source_ = std::make_shared<AssetSource>(std::move(opened).value());
  ff::SharedInput& shared = asset->source_->input();
  AVFormatContext* const input = shared.context();
  asset->hasTimestamps_ = !(input->iformat->flags & AVFMT_NOTIMESTAMPS);
  // An MPEG-4 file's length is what its movie header states, and each
  // track's what its track header states, read here: whether the demuxer
  // copies the movie's into the context without probing the streams, and
  // whether it cuts a track's at the last sample's stored end, differ
  // between library versions. Through a pipe, where only the demuxer reads
  // the headers, it is the length the demuxer found there, or else where the
  // tracks' own headers and edit lists end. Other containers state theirs in
  // ways only the demuxer reads.
  const auto headers = asset->source_->statedLengths();
  std::optional<std::int64_t> stated;
  if (headers) stated = headers->movie;
  if (!stated && input->duration == AV_NOPTS_VALUE) stated = ff::mpeg4TracksEnd(input);
  const std::int64_t length = stated ? *stated : input->duration;
  // A track header states where the track's edit list ends on the movie's
  // timeline; a track no edit list places lasts its media's own length,
  // from its first frame, which is what its header states then.
  const bool placedByEdits = headers && asset->source_->hasEditLists();
  asset->duration_ = length == AV_NOPTS_VALUE || length < 0 ? MediaTime::indefinite()
                                                            : MediaTime::make(length, AV_TIME_BASE);
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVStream* stream = input->streams[i];
    AssetTrack track;
    track.trackIndex = static_cast<int>(i);
    track.type = typeOf(stream);
    track.codecName = avcodec_get_name(stream->codecpar->codec_id);
    if (track.type == MediaType::video) {
      track.naturalSize = displayedSize(stream);
      track.storedSize = {static_cast<double>(stream->codecpar->width),
                          static_cast<double>(stream->codecpar->height)};
      track.preferredTransform = streamOrientation(stream, track.naturalSize);
      const AVRational rate = stream->avg_frame_rate;
      if (rate.num > 0 && rate.den > 0) track.nominalFrameRate = av_q2d(rate);
    }
    const std::int64_t first = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    const std::int64_t start = first - ff::mediaOrigin(input, stream->time_base);
    std::int64_t length = stream->duration;
    if (headers) {
      const auto end = headers->trackEnds.find(track.trackIndex);
      if (end != headers->trackEnds.end() && !placedByEdits) {
        length = end->second;
      } else if (end != headers->trackEnds.end() && end->second > first) {
        length = end->second - first;
      }
    }
    track.timeRange = {fromStreamTime(start, stream->time_base),
                       fromStreamTime(length, stream->time_base)};
    asset->tracks_.push_back(track);
  }
  AssetSource& source = *asset->source_;
  if (measureFragments(source, asset->tracks_, asset->duration_)) {
    asset->timelineStart_ = countFromEarliestTrack(source, asset->tracks_, asset->duration_, true);
    return asset;
  }
  if (ff::isMpeg4Family(input)) {
    asset->timelineStart_ = countFromEarliestTrack(source, asset->tracks_, asset->duration_, false);
  }
  if (ff::lengthFromLastTimestamps(input) && asset->duration_.isNumeric()) {
    // The length comes from the last timestamps near the file's end, where
    // a sound packet's time stands for a whole run of frames: each track
    // runs to the end of the file's media rather than to that time.
    for (auto& track : asset->tracks_) {
      if (track.type == MediaType::other || !track.timeRange.start.isNumeric()) continue;
      track.timeRange.duration = asset->duration_ - track.timeRange.start;
    }
  }
  // A length that is a guess, or that may count from 0 while the media
  // starts later, is what the packets give, counted from the earliest.
  const bool guessed = stated ? *stated <= 0 : ff::lengthIsGuessed(input);
  if ((guessed || ff::lengthMayCountFromZero(input)) && asset->hasAudioOrVideo()) {
    const MeasuredLengths measured = measuredLengths(shared);
    if (measured.untimed) asset->hasTimestamps_ = false;
    MediaTime longest = MediaTime::invalid();
    for (auto& track : asset->tracks_) {
      const AVStream* stream = shared.context()->streams[track.trackIndex];
      const auto index = static_cast<std::size_t>(track.trackIndex);
      const std::int64_t length = measured.lengths[index];
      if (track.type == MediaType::other || length == AV_NOPTS_VALUE) continue;
      if (measured.untimed && track.type == MediaType::video && measured.commonDurations[index] > 0) {
        // A raw stream's rate is what its frames last, as its own timing
        // information gives them; the demuxer's stated rate is only its
        // default (25 frames a second, which FFmpeg 7 no longer replaces).
        track.nominalFrameRate =
            1.0 / (static_cast<double>(measured.commonDurations[index]) * av_q2d(stream->time_base));
      }
      track.timeRange.duration = fromStreamTime(length, stream->time_base);
      const MediaTime end = track.timeRange.end();
      if (!longest.isNumeric() || longest < end) longest = end;
    }
    if (longest.isNumeric()) asset->duration_ = longest;
  }
  return asset;
}

std::shared_ptr<const Asset> Asset::openAgain(const std::string& path, const Asset& opened) {
  auto asset = std::make_shared<Asset>(opened);
  asset->path_ = path;
  return asset;
}

std::vector<AssetTrack> Asset::tracks(MediaType type) const {
  std::vector<AssetTrack> result;
  for (const auto& track : tracks_) {
    if (track.type == type) result.push_back(track);
  }
  return result;
}

bool Asset::hasAudioOrVideo() const {
  for (const auto& track : tracks_) {
    if (track.type != MediaType::other) return true;
  }
  return false;
}

}  // namespace corvana::media
