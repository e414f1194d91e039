#include "platform/media/passthrough/passthrough_export_session.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <new>
#include <vector>

#include "platform/files/output_file.h"
#include "platform/media/ffmpeg/ffmpeg.h"
#include "platform/media/ffmpeg/ffmpeg_compat.h"
#include "platform/media/ffmpeg/ffmpeg_output.h"
#include "platform/media/mp4/mp4_movie_finish.h"
#include "platform/media/mp4/mp4_source_index.h"
#include "platform/media/passthrough/mp4_passthrough_writer.h"
#include "platform/media/passthrough/passthrough_plan.h"
#include "platform/media/passthrough/stream_compatibility.h"
#include "platform/media/passthrough/track_packet_reader.h"

namespace corvana::media {
namespace {

std::string typeName(MediaType type) {
  return type == MediaType::video ? "video" : "audio";
}

// Moves the range's start back to the start of the video frame on screen at
// that time, so that the copy opens with that very frame: players drop a
// frame that begins before the edit list's start even though it is still on
// screen there.
bool alignStartToShownFrame(const Composition& composition, TimeRange& range,
                            const SourcePacketsOpener& open, std::string& error) {
  const auto videos = composition.tracks(MediaType::video);
  if (videos.empty() || !range.start.isNumeric()) return true;
  for (const auto& segment : videos.front()->segments()) {
    if (!(segment.target.start <= range.start && range.start < segment.target.end())) continue;
    if (segment.isEmpty()) return true;
    const MediaTime sourceTime = segment.sourceRange.start + (range.start - segment.target.start);
    const Result<std::optional<MediaTime>> found =
        frameStartAtOrBefore(*segment.source, segment.sourceTrackIndex, sourceTime, open);
    if (!found) {
      error = found.error().message;
      return false;
    }
    if (!*found || !(**found < sourceTime)) return true;
    const MediaTime shown = **found;
    const MediaTime start = std::max(segment.target.start, range.start - (sourceTime - shown));
    range = {start, range.end() - start};
    return true;
  }
  return true;
}

// The MPEG-4 writer builds a VP9 track's sample description from the
// profile and the pixel format, which a WebM or Matroska header does not
// state; without them it writes an empty description that no reader
// accepts.
bool lacksSampleDescription(const AVCodecParameters& p) {
  return p.codec_id == AV_CODEC_ID_VP9 && (p.format < 0 || p.profile == ff::kProfileUnknown);
}

// The sources' demuxers, opened once each to read their codec parameters and
// container metadata.
class SourceHeaders {
 public:
  AVFormatContext* open(const Asset& asset, std::string& error) {
    auto found = inputs_.find(&asset);
    if (found != inputs_.end()) return found->second.get();
    std::string reason;
    ff::Input input = ff::openInput(asset.path(), reason, ff::InputUse::copyingPackets);
    if (!input) {
      error = asset.path() + ": " + reason;
      return nullptr;
    }
    return inputs_.emplace(&asset, std::move(input)).first->second.get();
  }

 private:
  std::map<const Asset*, ff::Input> inputs_;
};

// The sources' indexes, when every stream the composition uses has one that
// lists all its samples; the export then never reads packet by packet.
class SourceIndexes {
 public:
  // False with `error` set when a source cannot be opened; true otherwise,
  // with `complete()` telling whether every index could be built.
  bool build(const Composition& composition, SourceHeaders& headers, std::string& error) {
    std::map<const Asset*, std::vector<int>> streams;
    for (const CompositionTrack* track : composition.allTracks()) {
      for (const auto& segment : track->segments()) {
        if (segment.isEmpty()) continue;
        auto& list = streams[segment.source.get()];
        if (std::find(list.begin(), list.end(), segment.sourceTrackIndex) == list.end()) {
          list.push_back(segment.sourceTrackIndex);
        }
      }
    }
    complete_ = true;
    for (const auto& [asset, list] : streams) {
      AVFormatContext* input = headers.open(*asset, error);
      if (input == nullptr) return false;
      std::string why;  // an index that cannot be used only means reading packets
      auto index = Mp4SourceIndex::build(asset->path(), input, list, why);
      if (!index) {
        complete_ = false;
        indexes_.clear();
        return true;
      }
      indexes_.emplace(asset, std::move(index));
    }
    return true;
  }

  bool complete() const { return complete_; }

  // Packets from the indexes when they are complete, from demuxers otherwise.
  SourcePacketsOpener opener() const {
    if (!complete_) return openDemuxedPackets;
    return [this](const Asset& source, int stream) -> Result<std::unique_ptr<SourcePackets>> {
      const auto found = indexes_.find(&source);
      if (found == indexes_.end()) {
        return Error{ErrorKind::damaged,
                     source.path() + ": the file has changed since it was opened"};
      }
      return indexedPackets(*found->second, stream);
    };
  }

 private:
  std::map<const Asset*, std::unique_ptr<Mp4SourceIndex>> indexes_;
  bool complete_ = false;
};

// The codec parameters a track's pieces share, checked piece by piece.
ff::CodecParameters trackParameters(const CopyTrack& track, SourceHeaders& headers,
                                    std::string& error) {
  const CopyPiece* first = nullptr;
  const AVCodecParameters* reference = nullptr;
  for (const auto& piece : track.pieces) {
    AVFormatContext* input = headers.open(*piece.source, error);
    if (input == nullptr) return nullptr;
    if (piece.streamIndex < 0 || static_cast<unsigned>(piece.streamIndex) >= input->nb_streams) {
      error = piece.source->path() + ": the file has changed since it was opened";
      return nullptr;
    }
    const AVCodecParameters* parameters = input->streams[piece.streamIndex]->codecpar;
    if (!mpeg4CanCarry(parameters->codec_id)) {
      error = "the " + std::string(avcodec_get_name(parameters->codec_id)) + " " +
              typeName(track.track->mediaType()) + " of " + piece.source->path() +
              " cannot be stored in an MPEG-4 file without re-encoding";
      return nullptr;
    }
    if (lacksSampleDescription(*parameters)) {
      error = "the " + std::string(avcodec_get_name(parameters->codec_id)) + " " +
              typeName(track.track->mediaType()) + " of " + piece.source->path() +
              " does not say its profile and pixel format, which an MPEG-4 file needs";
      return nullptr;
    }
    if (reference == nullptr) {
      first = &piece;
      reference = parameters;
      continue;
    }
    const std::string mismatch = describeMismatch(*reference, *parameters);
    if (!mismatch.empty()) {
      error = first->source->path() + " and " + piece.source->path() + " cannot share one " +
              typeName(track.track->mediaType()) + " track: " + mismatch;
      return nullptr;
    }
  }
  auto copy = ff::copyCodecParameters(reference);
  if (!copy) error = "out of memory";
  return copy;
}

const char* firstValue(const AVDictionary* metadata, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    if (const AVDictionaryEntry* entry = av_dict_get(metadata, key, nullptr, 0)) {
      if (entry->value != nullptr && entry->value[0] != '\0') return entry->value;
    }
  }
  return nullptr;
}

// The container metadata a movie carries over from its opening source.
// Creation time goes to the movie header through the muxer; location, make
// and model go to the movie's user data, where MPEG-4 readers look for them.
struct MovieMetadata {
  std::string creationTime;
  std::vector<std::pair<std::string, std::string>> userData;  // by four-character code
};

MovieMetadata movieMetadata(const AVDictionary* source) {
  MovieMetadata metadata;
  if (const char* created = firstValue(source, {"creation_time"})) metadata.creationTime = created;
  struct UserString {
    const char* code;
    const char* key;
    const char* appleKey;
  };
  static constexpr UserString strings[] = {
      {"\xa9xyz", "location", "com.apple.quicktime.location.ISO6709"},
      {"\xa9mak", "make", "com.apple.quicktime.make"},
      {"\xa9mod", "model", "com.apple.quicktime.model"},
  };
  for (const auto& s : strings) {
    if (const char* value = firstValue(source, {s.key, s.appleKey})) {
      metadata.userData.emplace_back(s.code, value);
    }
  }
  return metadata;
}

bool setDisplayMatrix(AVStream* stream, const graphics::AffineTransform& t) {
  if (t.isIdentity()) return true;
  auto* matrix = reinterpret_cast<std::int32_t*>(
      ff::newStreamSideData(stream, AV_PKT_DATA_DISPLAYMATRIX, sizeof(std::int32_t) * 9));
  if (matrix == nullptr) return false;
  const auto fixed = [](double v) { return static_cast<std::int32_t>(std::lround(v * 65536.0)); };
  // Laid out a b u / c d v / tx ty w, the last column in 2.30 fixed point.
  const std::int32_t values[9] = {fixed(t.a), fixed(t.b),  0,           fixed(t.c), fixed(t.d),
                                  0,          fixed(t.tx), fixed(t.ty), 1 << 30};
  std::copy(std::begin(values), std::end(values), matrix);
  return true;
}

bool tagFits(const AVOutputFormat* format, const AVCodecParameters& parameters) {
  return parameters.codec_tag != 0 && format->codec_tag != nullptr &&
         av_codec_get_id(format->codec_tag, parameters.codec_tag) == parameters.codec_id;
}

struct OutputTrack {
  std::unique_ptr<TrackPacketReader> reader;
  ff::Packet next;  // the track's next packet to write; null at its end
  AVStream* stream = nullptr;
};

// Reads the track's next packet; false only when it cannot be read.
bool readNext(OutputTrack& track, std::string& error) {
  Result<ff::Packet> packet = track.reader->read();
  if (packet.atEnd()) {
    track.next.reset();
    return true;
  }
  if (!packet) {
    error = packet.error().message;
    return false;
  }
  track.next = std::move(packet).value();
  return true;
}

// Checks every track's sources, all before the output file exists. For the
// packet path it also finds each track's first packet and leaves out tracks
// with nothing inside the range; a movie written from the indexes gathers
// all its packets later, and leaves them out then.
bool openTracks(std::vector<CopyTrack>& plan, SourceHeaders& headers, const SourceIndexes& indexes,
                std::vector<OutputTrack>& tracks, std::string& error) {
  for (auto& copy : plan) {
    ff::CodecParameters parameters = trackParameters(copy, headers, error);
    if (!parameters) return false;
    const CopyPiece& first = copy.pieces.front();
    const AVRational timeBase =
        headers.open(*first.source, error)->streams[first.streamIndex]->time_base;
    OutputTrack track;
    // Seam edits need an index-built movie: the muxer writes one edit per track.
    track.reader = std::make_unique<TrackPacketReader>(
        std::move(copy), timeBase, std::move(parameters), indexes.opener(), indexes.complete());
    // An index-built movie reads all its packets before it is written.
    if (!indexes.complete()) {
      if (!readNext(track, error)) return false;
      if (!track.next) continue;  // nothing of it inside the range
    }
    tracks.push_back(std::move(track));
  }
  return true;
}

std::string nothingToExport(const Composition& composition, const std::optional<TimeRange>& range) {
  // A composition without any media is what a source without usable
  // timestamps (a raw stream) gives.
  if (composition.duration() == MediaTime::zero()) {
    return "there is no audio or video with known timing to export";
  }
  if (!range) return "there is no audio or video to export";
  return "there is no audio or video between " + formatSeconds(range->start.seconds()) + " s and " +
         formatSeconds(range->end().seconds()) + " s";
}

// The source that opens the output: the earliest piece of any track.
const Asset* openingSource(const std::vector<OutputTrack>& tracks) {
  const CopyPiece* earliest = nullptr;
  for (const auto& track : tracks) {
    const CopyPiece& piece = track.reader->track().pieces.front();
    if (earliest == nullptr || piece.outputStart < earliest->outputStart) earliest = &piece;
  }
  return earliest ? earliest->source.get() : nullptr;
}

// One output stream per track, carrying the video track's orientation.
bool addStreams(AVFormatContext* output, std::vector<OutputTrack>& tracks) {
  for (auto& track : tracks) {
    const AVCodecParameters& parameters = track.reader->parameters();
    AVStream* stream = avformat_new_stream(output, nullptr);
    if (stream == nullptr || avcodec_parameters_copy(stream->codecpar, &parameters) < 0) {
      return false;
    }
    if (!tagFits(output->oformat, parameters)) stream->codecpar->codec_tag = 0;
    stream->time_base = track.reader->timeBase();
    const CompositionTrack& source = *track.reader->track().track;
    if (source.mediaType() == MediaType::video &&
        !setDisplayMatrix(stream, source.preferredTransform())) {
      return false;
    }
    track.stream = stream;
  }
  return true;
}

// The track whose next packet decodes first, so that the file interleaves
// its tracks in time order.
OutputTrack* earliest(std::vector<OutputTrack>& tracks) {
  OutputTrack* best = nullptr;
  for (auto& track : tracks) {
    if (!track.next) continue;
    if (best == nullptr || av_compare_ts(track.next->dts, track.reader->timeBase(), best->next->dts,
                                         best->reader->timeBase()) < 0) {
      best = &track;
    }
  }
  return best;
}

// The metadata of the source that opens the movie (none when it has none).
MovieMetadata openingMetadata(const std::vector<OutputTrack>& tracks, SourceHeaders& headers) {
  const Asset* opening = openingSource(tracks);
  std::string ignored;  // already opened, so it cannot fail
  AVFormatContext* input = opening != nullptr ? headers.open(*opening, ignored) : nullptr;
  return input != nullptr ? movieMetadata(input->metadata) : MovieMetadata{};
}

// An MP4 muxer context with one stream per track and the movie's creation time.
bool makeOutput(std::vector<OutputTrack>& tracks, const MovieMetadata& metadata,
                ff::Output& output) {
  AVFormatContext* rawOutput = nullptr;
  avformat_alloc_output_context2(&rawOutput, nullptr, "mp4", nullptr);
  output.reset(rawOutput);
  if (!output || !addStreams(output.get(), tracks)) return false;
  // FLAC in MPEG-4 has a published mapping that players read; the muxer
  // still calls it experimental.
  output->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
  if (!metadata.creationTime.empty() &&
      av_dict_set(&output->metadata, "creation_time", metadata.creationTime.c_str(), 0) < 0) {
    return false;
  }
  return true;
}

// Muxes the tracks into the file open at `fd` and finishes the movie.
// Failures to write name `target`; failures to read name the source.
bool writeMovie(int fd, const std::string& target, std::vector<OutputTrack>& tracks,
                SourceHeaders& headers, bool indexFirst, const std::function<void(float)>& progress,
                std::string& error) {
  const auto failWith = [&](const std::string& reason) {
    error = target + ": " + reason;
    return false;
  };
  ff::IOContext io = ff::openFileDescriptorWriter(fd);
  ff::Output output;
  MovieFinish finish;
  const MovieMetadata metadata = openingMetadata(tracks, headers);
  finish.userData = metadata.userData;
  if (!io || !makeOutput(tracks, metadata, output)) return failWith("out of memory");
  output->pb = io.get();
  output->flags |= AVFMT_FLAG_CUSTOM_IO;

  finish.indexFirst = indexFirst;
  MediaTime total = MediaTime::zero();
  for (const auto& track : tracks) {
    finish.trackEnds.push_back(track.reader->track().end);
    total = std::max(total, track.reader->track().end);
  }

  int rc = avformat_write_header(output.get(), nullptr);
  if (rc < 0) return failWith(ff::errorText(rc));
  const double totalSeconds = total.seconds();
  while (OutputTrack* track = earliest(tracks)) {
    ff::Packet packet = std::move(track->next);
    const AVRational timeBase = track->reader->timeBase();
    const double at = static_cast<double>(packet->dts) * av_q2d(timeBase);
    av_packet_rescale_ts(packet.get(), timeBase, track->stream->time_base);
    packet->stream_index = track->stream->index;
    rc = av_write_frame(output.get(), packet.get());
    if (rc < 0) return failWith(ff::errorText(rc));
    if (!readNext(*track, error)) return false;
    if (totalSeconds > 0) progress(static_cast<float>(std::min(0.99, at / totalSeconds)));
  }
  rc = av_write_trailer(output.get());
  if (rc < 0) return failWith(ff::errorText(rc));
  avio_flush(output->pb);
  if (output->pb->error < 0) return failWith(ff::errorText(output->pb->error));

  std::string reason;
  if (!finishMovie(fd, finish, reason)) return failWith(reason);
  return true;
}

// The whole copy: checks, plan, then the movie from the indexes or packet by
// packet, committed under its name only when complete.
bool copyComposition(const ExportSettings& settings, const std::function<void(float)>& progress,
                     std::string& error) {
  const Composition& composition = *settings.composition;
  const std::string& target = settings.outputPath;
  if (std::string refusal = files::unusableOutput(target); !refusal.empty()) {
    error = std::move(refusal);
    return false;
  }

  SourceHeaders headers;
  SourceIndexes indexes;
  if (!indexes.build(composition, headers, error)) return false;
  std::optional<TimeRange> range = settings.timeRange;
  if (range && !alignStartToShownFrame(composition, *range, indexes.opener(), error)) {
    return false;
  }
  std::vector<CopyTrack> plan;
  if (!planCopy(composition, range, plan, error)) return false;
  std::vector<OutputTrack> tracks;
  if (!openTracks(plan, headers, indexes, tracks, error)) return false;
  IndexedMovie movie;
  if (indexes.complete()) {
    // Every sample is known before the file exists; tracks with nothing to
    // copy are left out as the packet path leaves them out.
    std::vector<TrackPacketReader*> readers;
    for (const auto& track : tracks) readers.push_back(track.reader.get());
    if (!movie.gather(readers, error)) return false;
    std::vector<OutputTrack> kept;
    for (std::size_t i : movie.tracks()) kept.push_back(std::move(tracks[i]));
    tracks = std::move(kept);
  }
  if (tracks.empty()) {
    error = nothingToExport(composition, range);
    return false;
  }

  auto file = files::TemporaryOutput::create(target, error);
  if (!file) return false;
  if (indexes.complete()) {
    // Written from the indexes, the index always comes first; a caller that
    // does not ask for that gets it anyway.
    const MovieMetadata metadata = openingMetadata(tracks, headers);
    const auto describe = [&](ff::Output& output) { return makeOutput(tracks, metadata, output); };
    if (!movie.write(file->fd(), target, describe, metadata.userData, progress, error)) {
      return false;
    }
  } else if (!writeMovie(file->fd(), target, tracks, headers, settings.optimizeForNetwork, progress,
                         error)) {
    return false;
  }
  return file->commit(error);
}

}  // namespace

PassthroughExportSession::PassthroughExportSession(std::shared_ptr<const Composition> composition)
    : ExportSession(std::move(composition)) {}

ExportSession::Job PassthroughExportSession::makeJob() const {
  return copyComposition;
}

std::unique_ptr<ExportSession> makePassthroughExportSession(
    std::shared_ptr<const Composition> composition) {
  if (!composition) return nullptr;
  try {
    return std::make_unique<PassthroughExportSession>(std::move(composition));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace corvana::media
