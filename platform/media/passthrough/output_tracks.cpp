#include "platform/media/passthrough/output_tracks.h"

#include <cmath>
#include <iterator>

#include "platform/media/ffmpeg/dolby_vision.h"
#include "platform/media/ffmpeg/ffmpeg_compat.h"
#include "platform/media/model/asset_source.h"
#include "platform/media/mp4/mp4_stream_boxes.h"
#include "platform/media/passthrough/stream_compatibility.h"

namespace corvana::media {
namespace {

std::string typeName(MediaType type) {
  return type == MediaType::video ? "video" : "audio";
}

// The MPEG-4 writer builds a VP9 track's sample description from the
// profile and the pixel format, which a WebM or Matroska header does not
// state; without them it writes an empty description that no reader
// accepts.
bool lacksSampleDescription(const AVCodecParameters& p) {
  return p.codec_id == AV_CODEC_ID_VP9 && (p.format < 0 || p.profile == ff::kProfileUnknown);
}

bool tagFits(const AVOutputFormat* format, const AVCodecParameters& parameters);

// The sample entry the muxer is asked for: the source's where the muxer
// knows it, else the codec's default. A Dolby Vision entry, which the muxer
// does not know, is described as the plain entry it stands for and renamed
// once written.
void chooseSampleEntry(const AVOutputFormat* format, AVCodecParameters& parameters) {
  parameters.codec_tag = ff::plainSampleEntry(parameters.codec_tag);
  if (!tagFits(format, parameters)) parameters.codec_tag = 0;
}

// " (tag 'abcd')" for a four-character code that reads as text, else nothing.
std::string tagText(std::uint32_t tag) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>((tag >> (8 * i)) & 0xff);
    if (c < 0x20 || c > 0x7e) return {};
    text += c;
  }
  return " (tag '" + text + "')";
}

// Whether the MP4 muxer accepts a stream with these parameters, tried in
// memory before any file exists: the muxer refuses some set-ups (a sound
// codec's configuration it cannot write, an experimental mapping) only when
// it writes the header, and its reason would otherwise name the output.
// Codecs described from their first packet are left to the copy.
Status checkDescription(const AVCodecParameters& parameters) {
  if (mp4::describedFromFirstPacket(parameters.codec_id)) return done();
  AVFormatContext* raw = nullptr;
  avformat_alloc_output_context2(&raw, nullptr, "mp4", nullptr);
  ff::Output output(raw);
  if (!output) return outOfMemory();
  AVStream* stream = avformat_new_stream(output.get(), nullptr);
  if (stream == nullptr || avcodec_parameters_copy(stream->codecpar, &parameters) < 0) {
    return outOfMemory();
  }
  ff::dropCopiedSideData(stream->codecpar);
  chooseSampleEntry(output->oformat, *stream->codecpar);
  if (parameters.codec_type == AVMEDIA_TYPE_AUDIO && parameters.sample_rate > 0) {
    stream->time_base = AVRational{1, parameters.sample_rate};
  } else {
    stream->time_base = AVRational{1, 90000};
  }
  output->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;  // as makeOutput does
  CORVANA_TRY(described, mp4::describeStreams(output.get(), {}));
  (void)described;
  return done();
}

// The codec parameters a track's pieces share, checked piece by piece.
Result<ff::CodecParameters> trackParameters(const CopyTrack& track) {
  const CopyPiece* first = nullptr;
  const AVCodecParameters* reference = nullptr;
  for (const auto& piece : track.pieces) {
    CORVANA_TRY(input, sourceHeader(*piece.source));
    if (piece.streamIndex < 0 || static_cast<unsigned>(piece.streamIndex) >= input->nb_streams) {
      return Error{ErrorKind::damaged,
                   piece.source->path() + ": the file has changed since it was opened"};
    }
    // As the file was opened: what reading it since may have changed in the
    // demuxer's own parameters is not the stream's description.
    const AVCodecParameters* parameters =
        &piece.source->source()->input().parameters(piece.streamIndex);
    const std::string type = typeName(track.track->mediaType());
    if (parameters->codec_id == AV_CODEC_ID_NONE) {
      return Error{ErrorKind::unsupported,
                   "the " + type + " of " + piece.source->path() + " is in a codec" +
                       tagText(parameters->codec_tag) +
                       " that is not known here, so it cannot be stored in an MPEG-4 file"};
    }
    const std::string what = "the " + std::string(avcodec_get_name(parameters->codec_id)) + " " +
                             type + " of " + piece.source->path();
    if (!mpeg4CanCarry(parameters->codec_id)) {
      return Error{ErrorKind::unsupported,
                   what + " cannot be stored in an MPEG-4 file without re-encoding"};
    }
    if (lacksSampleDescription(*parameters)) {
      return Error{ErrorKind::unsupported,
                   what + " does not say its profile and pixel format, which an MPEG-4 file needs"};
    }
    if (Status described = checkDescription(*parameters); !described) {
      if (described.error().kind == ErrorKind::outOfMemory) return std::move(described).takeError();
      return Error{ErrorKind::unsupported,
                   what +
                       " cannot be stored in an MPEG-4 file: the MPEG-4 writer cannot describe "
                       "it from what the file says of it (" +
                       described.error().message + ")"};
    }
    if (reference == nullptr) {
      first = &piece;
      reference = parameters;
      continue;
    }
    const std::string mismatch = describeMismatch(*reference, *parameters);
    if (!mismatch.empty()) {
      return Error{ErrorKind::unsupported,
                   first->source->path() + " and " + piece.source->path() + " cannot share one " +
                       typeName(track.track->mediaType()) + " track: " + mismatch};
    }
  }
  auto copy = ff::copyCodecParameters(reference);
  if (!copy) return outOfMemory();
  return copy;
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
    // The orientation and the Dolby Vision record are the track's, set
    // below, not those of the input the parameters came from.
    ff::dropCopiedSideData(stream->codecpar);
    chooseSampleEntry(output->oformat, *stream->codecpar);
    stream->time_base = track.reader->timeBase();
    const CompositionTrack& source = *track.reader->track().track;
    if (source.mediaType() == MediaType::video &&
        !setDisplayMatrix(stream, source.preferredTransform())) {
      return false;
    }
    // The muxer writes the record (dvcC or dvvC by the profile) from this
    // side data.
    if (!track.dolbyVision.empty()) {
      std::uint8_t* record =
          ff::newStreamSideData(stream, AV_PKT_DATA_DOVI_CONF, track.dolbyVision.size());
      if (record == nullptr) return false;
      std::copy(track.dolbyVision.begin(), track.dolbyVision.end(), record);
    }
    track.stream = stream;
  }
  return true;
}

// The Dolby Vision configuration record of a stream, as its container keeps
// it (dvcC, dvvC), or nothing.
std::vector<std::uint8_t> dolbyVisionOf(const AVStream* stream) {
  std::size_t size = 0;
  const std::uint8_t* data = ff::streamSideData(stream, AV_PKT_DATA_DOVI_CONF, size);
  return data != nullptr ? std::vector<std::uint8_t>(data, data + size)
                         : std::vector<std::uint8_t>();
}

// The record every piece of the track carries, the same in each; a track
// that mixes it with plain HDR10 or another configuration keeps none, and
// plays as its base layer.
Result<std::vector<std::uint8_t>> sharedDolbyVision(const CopyTrack& track) {
  std::vector<std::uint8_t> shared;
  for (std::size_t i = 0; i < track.pieces.size(); ++i) {
    const CopyPiece& piece = track.pieces[i];
    CORVANA_TRY(input, sourceHeader(*piece.source));
    std::vector<std::uint8_t> record = dolbyVisionOf(input->streams[piece.streamIndex]);
    if (i == 0) {
      shared = std::move(record);
    } else if (record != shared) {
      return std::vector<std::uint8_t>();
    }
  }
  return shared;
}

// The Dolby Vision sample entry of every piece's source, the same in each,
// as a box type; 0 when any has another (or its codec's plain one).
std::uint32_t sharedDolbyVisionEntry(const CopyTrack& track) {
  std::uint32_t shared = 0;
  for (std::size_t i = 0; i < track.pieces.size(); ++i) {
    const CopyPiece& piece = track.pieces[i];
    const std::uint32_t tag =
        piece.source->source()->input().parameters(piece.streamIndex).codec_tag;
    if (!ff::isDolbyVisionSampleEntry(tag) || (i > 0 && tag != shared)) return 0;
    shared = tag;
  }
  // MKTAG keeps the first character in the lowest byte; a box type, in the highest.
  return (shared & 0xff) << 24 | ((shared >> 8) & 0xff) << 16 | ((shared >> 16) & 0xff) << 8 |
         shared >> 24;
}

}  // namespace

std::string describeTrack(const TrackPacketReader& reader) {
  const CopyTrack& track = reader.track();
  const std::string source =
      track.pieces.empty() ? "the copy" : track.pieces.front().source->path();
  return "the " + std::string(avcodec_get_name(reader.parameters().codec_id)) + " " +
         typeName(track.track->mediaType()) + " of " + source;
}

Error refusedByMuxer(const TrackPacketReader& reader, int rc) {
  if (rc == AVERROR(ENOMEM)) return outOfMemory();
  return Error{ErrorKind::unsupported,
               describeTrack(reader) + " cannot be stored in an MPEG-4 file: the MPEG-4 writer " +
                   "refuses it (" + ff::errorText(rc) + ")"};
}

Status readNext(OutputTrack& track) {
  for (;;) {
    Result<CopySample> sample = track.reader->read();
    if (sample.atEnd()) {
      track.next.reset();
      if (track.awaitingSync) {
        return Error{ErrorKind::unsupported,
                     describeTrack(*track.reader) +
                         " never states its format in the copied range, which an MPEG-4 file "
                         "needs"};
      }
      return done();
    }
    if (!sample) return std::move(sample).takeError();
    CORVANA_TRY(packet, toPacket(std::move(sample).value()));
    // The writer describes TrueHD from its first packet, which must state
    // the format: the units before the first major sync, which no decoder
    // can start from either, are left out, and the track starts there.
    if (track.awaitingSync && !mp4::opensWithMajorSync(*packet)) continue;
    track.awaitingSync = false;
    track.next = std::move(packet);
    return done();
  }
}

Result<std::vector<OutputTrack>> openTracks(std::vector<CopyTrack>& plan,
                                            const SourceIndexes& indexes) {
  std::vector<OutputTrack> tracks;
  for (auto& copy : plan) {
    CORVANA_TRY(parameters, trackParameters(copy));
    CORVANA_TRY(dolbyVision, sharedDolbyVision(copy));
    const CopyPiece& first = copy.pieces.front();
    CORVANA_TRY(input, sourceHeader(*first.source));
    const AVRational timeBase = input->streams[first.streamIndex]->time_base;
    OutputTrack track;
    track.dolbyVision = std::move(dolbyVision);
    // The entry says the stream is Dolby Vision; without the record it
    // would say so without saying how, so both go together.
    if (!track.dolbyVision.empty()) track.dolbyVisionEntry = sharedDolbyVisionEntry(copy);
    track.awaitingSync = parameters->codec_id == AV_CODEC_ID_TRUEHD;
    // Seam edits need an index-built movie: the muxer writes one edit per track.
    track.reader = std::make_unique<TrackPacketReader>(
        std::move(copy), timeBase, std::move(parameters), indexes.opener(), indexes.complete());
    // An index-built movie reads all its packets before it is written.
    if (!indexes.complete()) {
      CORVANA_CHECK(readNext(track));
      if (!track.next) continue;  // nothing of it inside the range
    }
    tracks.push_back(std::move(track));
  }
  return tracks;
}

MovieMetadata openingMetadata(const std::vector<OutputTrack>& tracks) {
  const Asset* opening = openingSource(tracks);
  if (opening == nullptr) return {};
  const Result<AVFormatContext*> input = sourceHeader(*opening);
  return input ? movieMetadata((*input)->metadata) : MovieMetadata{};
}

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

}  // namespace corvana::media
