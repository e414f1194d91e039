#include "platform/media/passthrough/mp4_passthrough_writer.h"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>

#include "platform/media/ffmpeg/ffmpeg_compat.h"
#include "platform/media/mp4/mp4_box.h"
#include "platform/media/mp4/mp4_edit_list.h"
#include "platform/media/mp4/mp4_media_data.h"
#include "platform/media/mp4/mp4_movie_finish.h"
#include "platform/media/mp4/mp4_sample_entry.h"
#include "platform/media/mp4/mp4_sample_tables.h"
#include "platform/media/mp4/mp4_source_index.h"
#include "platform/media/mp4/mp4_stream_boxes.h"
#include "platform/media/passthrough/copy_sample.h"

namespace corvana::media {
namespace {

using mp4::appendBig;
using mp4::Box;
using mp4::Bytes;
using mp4::fourcc;

}  // namespace

struct IndexedMovie::Track {
  // A copied sample: its times in the track's time base and where its bytes
  // are, either in a source or in a packet held in memory.
  struct Sample {
    std::int64_t dts = 0;
    std::int64_t pts = 0;
    std::int64_t duration = 0;
    std::int64_t pos = 0;  // in the source, or the held packet's number
    const Mp4SourceIndex* source = nullptr;
    const void* origin = nullptr;  // which use of the source (see IndexedBytes)
    std::uint32_t size = 0;
    bool sync = false;
  };

  std::vector<Sample> samples;
  AVRational timeBase{1, 1};
  MediaTime end;
  std::vector<mp4::TrackTimeline::Shift> shifts;
  bool aac = false;
  bool video = false;
  // Stereo or immersive layout boxes that every source of the track shares,
  // for its sample entry (empty when any source has none or others).
  mp4::Bytes stereoBoxes;
  // The Dolby Vision configuration record box that every source of the
  // track has, byte for byte (empty when any has none or another).
  mp4::Bytes dolbyVisionRecord;
  // The codec configuration record box (avcC, hvcC, av1C) that every source
  // of the track has, byte for byte (empty when any has none or another).
  mp4::Bytes configurationRecord;
};

// Packets that carry their own bytes (silence) are kept once per distinct
// buffer, however often they are repeated.
class IndexedMovie::HeldPackets {
 public:
  std::int64_t hold(ff::Packet packet) {
    const auto found = numbers_.find(packet->data);
    if (found != numbers_.end()) return found->second;
    const auto number = static_cast<std::int64_t>(packets_.size());
    numbers_.emplace(packet->data, number);
    packets_.push_back(std::move(packet));
    return number;
  }
  const AVPacket& at(std::int64_t number) const {
    return *packets_[static_cast<std::size_t>(number)];
  }

 private:
  std::map<const std::uint8_t*, std::int64_t> numbers_;
  std::vector<ff::Packet> packets_;
};

namespace {

using Track = IndexedMovie::Track;
using Sample = Track::Sample;

using EntryBoxes = const std::vector<std::uint8_t>& (Mp4SourceIndex::*)(int) const;

// Sample entry boxes (the stereo layout, the Dolby Vision and codec
// configuration records) that
// every sample's source stream has, the same in each; a sample of a
// demuxed packet (silence, held frames) has no say.
mp4::Bytes sharedEntryBoxes(const TrackPacketReader& reader, const Track& track,
                            EntryBoxes boxesOf) {
  if (!track.video || track.samples.empty()) return {};
  std::optional<mp4::Bytes> shared;
  const Mp4SourceIndex* last = nullptr;
  for (const auto& sample : track.samples) {
    if (sample.source == nullptr || sample.source == last) continue;
    last = sample.source;
    // The stream this index gives the track: the piece from the same file.
    const CopyPiece* piece = nullptr;
    for (const auto& p : reader.track().pieces) {
      if (p.source->path() == sample.source->path()) piece = &p;
    }
    if (piece == nullptr) return {};
    const auto& boxes = (sample.source->*boxesOf)(piece->streamIndex);
    if (shared && *shared != boxes) return {};
    shared = boxes;
  }
  return shared.value_or(mp4::Bytes());
}

// Appends boxes to a described track's only sample entry, which ends its
// sample description.
void appendToSampleEntry(mp4::Box& trak, const mp4::Bytes& boxes) {
  mp4::Box* stbl = trak.find({mp4::fourcc("mdia"), mp4::fourcc("minf"), mp4::fourcc("stbl")});
  mp4::Box* stsd = stbl != nullptr ? stbl->child(mp4::fourcc("stsd")) : nullptr;
  if (stsd == nullptr || stsd->payload.size() < 16 ||
      mp4::readBig(stsd->payload.data() + 4, 4) != 1) {
    return;
  }
  const std::uint64_t size = mp4::readBig(stsd->payload.data() + 8, 4);
  if (size + 8 != stsd->payload.size()) return;
  stsd->payload.insert(stsd->payload.end(), boxes.begin(), boxes.end());
  mp4::writeBig(stsd->payload.data() + 8, 4, size + boxes.size());
}

// Takes every packet of the track, in the reader's time base.
Status collect(TrackPacketReader& reader, Track& track, IndexedMovie::HeldPackets& held) {
  track.timeBase = reader.timeBase();
  track.aac = reader.parameters().codec_id == AV_CODEC_ID_AAC;
  track.video = reader.track().track->mediaType() == MediaType::video;
  for (;;) {
    Result<CopySample> next = reader.read();
    if (next.atEnd()) break;
    if (!next) return std::move(next).takeError();
    CopySample copied = std::move(next).value();
    Sample sample;
    sample.dts = copied.dts;
    sample.pts = copied.pts;
    sample.duration = std::max<std::int64_t>(copied.duration, 0);
    sample.size = copied.size();
    sample.sync = copied.isKey();
    if (const auto* place = std::get_if<IndexedBytes>(&copied.bytes)) {
      sample.source = place->index;
      sample.origin = place->origin;
      sample.pos = place->pos;
    } else if (sample.size > 0) {
      sample.pos = held.hold(std::move(std::get<ff::Packet>(copied.bytes)));
    }
    track.samples.push_back(sample);
  }
  for (const auto& s : reader.shifts()) track.shifts.push_back({s.at, s.shift});
  track.end = reader.end();
  track.stereoBoxes = sharedEntryBoxes(reader, track, &Mp4SourceIndex::stereoBoxes);
  track.dolbyVisionRecord = sharedEntryBoxes(reader, track, &Mp4SourceIndex::dolbyVisionRecord);
  track.configurationRecord = sharedEntryBoxes(reader, track, &Mp4SourceIndex::configurationRecord);
  return done();
}

// The frame shown last stays on screen until the track ends, as the
// source's track said: its packet's stored duration may be an average or a
// single tick (variable frame rate recordings), which would cut the
// picture short.
void lastFrameToTheEnd(Track& track) {
  if (track.samples.empty() || !track.end.isNumeric()) return;
  std::int64_t end =
      av_rescale_q(track.end.value, AVRational{1, track.end.timescale}, track.timeBase);
  if (!track.shifts.empty()) end += track.shifts.back().shift;
  std::size_t shown = 0;
  std::int64_t reached = INT64_MIN;
  for (std::size_t i = 0; i < track.samples.size(); ++i) {
    const Sample& s = track.samples[i];
    if (s.pts >= track.samples[shown].pts) shown = i;
    reached = std::max(reached, s.pts + s.duration);
  }
  const std::int64_t missing = end - reached;
  if (missing <= 0) return;
  track.samples[shown].duration += missing;
  // The sample tables time the last sample in decode order by its duration.
  if (shown + 1 != track.samples.size()) track.samples.back().duration += missing;
}

// Moves the track's times into the time base the muxer chose for it. Decode
// times must keep growing there.
void rescale(Track& track, AVRational to) {
  const AVRational from = track.timeBase;
  std::int64_t last = 0;
  for (std::size_t i = 0; i < track.samples.size(); ++i) {
    Sample& s = track.samples[i];
    s.dts = av_rescale_q(s.dts, from, to);
    if (i > 0 && s.dts <= last) s.dts = last + 1;
    s.pts = std::max(av_rescale_q(s.pts, from, to), s.dts);
    s.duration = av_rescale_q(s.duration, from, to);
    last = s.dts;
  }
  for (auto& s : track.shifts) {
    s.at = av_rescale_q(s.at, from, to);
    s.shift = av_rescale_q(s.shift, from, to);
  }
  track.timeBase = to;
  if (track.video) lastFrameToTheEnd(track);
}

// The video's shifts as the sound follows them: in the sound's time base,
// leaving out moves too small to matter (a frame kept past a piece's end
// moves the video's media a single tick).
std::vector<TrackPacketReader::Shift> shiftsToFollow(const Track& video, AVRational to) {
  std::vector<TrackPacketReader::Shift> result;
  const std::int64_t smallest = av_rescale_q(1, AVRational{1, 100}, to);
  std::int64_t followed = 0;
  for (const auto& s : video.shifts) {
    const std::int64_t shift = av_rescale_q(s.shift, video.timeBase, to);
    if (shift - followed < smallest) continue;
    result.push_back({av_rescale_q(s.at, video.timeBase, to), shift});
    followed = shift;
  }
  return result;
}

// The durations of the sample tables: each sample lasts until the next one
// decodes, the last one as long as its packet said.
Result<std::vector<mp4::TableSample>> tableSamples(const Track& track) {
  std::vector<mp4::TableSample> table(track.samples.size());
  for (std::size_t i = 0; i < track.samples.size(); ++i) {
    const Sample& s = track.samples[i];
    const std::int64_t duration =
        i + 1 < track.samples.size() ? track.samples[i + 1].dts - s.dts : s.duration;
    const std::int64_t offset = s.pts - s.dts;
    if (duration > std::numeric_limits<std::uint32_t>::max() ||
        offset > std::numeric_limits<std::int32_t>::max()) {
      return Error{ErrorKind::unsupported, "a sample lasts too long for an MPEG-4 track"};
    }
    table[i] = {static_cast<std::uint32_t>(duration), static_cast<std::int32_t>(offset), s.size,
                s.sync};
  }
  return table;
}

mp4::TrackTimeline timeline(const Track& track) {
  mp4::TrackTimeline t;
  t.timescale = track.timeBase.den / std::max(track.timeBase.num, 1);
  t.firstDts = track.samples.front().dts;
  t.firstPts = track.samples.front().pts;
  t.endPts = t.firstPts;
  for (const auto& s : track.samples) t.endPts = std::max(t.endPts, s.pts + s.duration);
  for (const auto& s : track.shifts) t.shifts.push_back(s);
  return t;
}

Box editBox(const std::vector<mp4::EditEntry>& entries) {
  const bool wide = std::any_of(entries.begin(), entries.end(), [](const mp4::EditEntry& e) {
    return e.duration > 0xffffffffu || e.mediaTime > std::numeric_limits<std::int32_t>::max();
  });
  const int width = wide ? 8 : 4;
  Bytes payload;
  appendBig(payload, 1, wide ? 1 : 0);
  appendBig(payload, 3, 0);
  appendBig(payload, 4, entries.size());
  for (const auto& e : entries) {
    appendBig(payload, width, e.duration);
    appendBig(payload, width, static_cast<std::uint64_t>(e.mediaTime));  // -1 as all ones
    appendBig(payload, 4, 0x00010000);                                   // normal rate
  }
  return mp4::containerBox(fourcc("edts"), {mp4::leafBox(fourcc("elst"), std::move(payload))});
}

// AAC decoders need the frame before a sample to decode it cleanly; the
// muxer says so with a roll group of distance -1 for every sample.
std::vector<Box> rollGroup(std::size_t samples) {
  Bytes description;
  appendBig(description, 4, 0x01000000);  // version 1
  appendBig(description, 4, fourcc("roll"));
  appendBig(description, 4, 2);  // default length
  appendBig(description, 4, 1);
  appendBig(description, 2, 0xffff);
  Bytes grouping;
  appendBig(grouping, 4, 0);
  appendBig(grouping, 4, fourcc("roll"));
  appendBig(grouping, 4, 1);
  appendBig(grouping, 4, samples);
  appendBig(grouping, 4, 1);
  return {mp4::leafBox(fourcc("sgpd"), std::move(description)),
          mp4::leafBox(fourcc("sbgp"), std::move(grouping))};
}

// Bits per second over the track's samples, as the muxer computes it for the
// sample descriptions (esds, btrt) from what it has written.
bool setAverageBitRates(AVFormatContext* output, const std::vector<Track>& tracks,
                        const std::vector<std::vector<mp4::TableSample>>& tables) {
  for (std::size_t t = 0; t < tracks.size() && t < output->nb_streams; ++t) {
    std::uint64_t bytes = 0, duration = 0;
    for (const auto& s : tables[t]) {
      bytes += s.size;
      duration += s.duration;
    }
    if (duration == 0) continue;
    const auto timescale = static_cast<std::uint64_t>(tracks[t].timeBase.den);
    std::size_t size = 0;
    std::unique_ptr<AVCPBProperties, ff::FreeDeleter> properties(av_cpb_properties_alloc(&size));
    if (!properties) return false;
    properties->avg_bitrate = static_cast<std::int64_t>(bytes * 8 * timescale / duration);
    if (!ff::addStreamSideData(output->streams[t], AV_PKT_DATA_CPB_PROPERTIES,
                               reinterpret_cast<std::uint8_t*>(properties.get()), size)) {
      return false;
    }
    properties.release();  // the stream owns it now
  }
  return true;
}

Box fileType(const AVFormatContext& description) {
  bool h264 = false;
  for (unsigned i = 0; i < description.nb_streams; ++i) {
    h264 = h264 || description.streams[i]->codecpar->codec_id == AV_CODEC_ID_H264;
  }
  Bytes payload;
  appendBig(payload, 4, fourcc("isom"));
  appendBig(payload, 4, 0x200);
  appendBig(payload, 4, fourcc("isom"));
  appendBig(payload, 4, fourcc("iso2"));
  if (h264) appendBig(payload, 4, fourcc("avc1"));
  appendBig(payload, 4, fourcc("mp41"));
  return mp4::leafBox(fourcc("ftyp"), std::move(payload));
}

// The order of the samples in the media data. Stretches of a track that
// come from one use of a source are kept together with the other tracks'
// stretches from that use over the same time, in the source's own byte order, so
// that the copy runs through each source once and the output interleaves its
// tracks as the source did.
std::vector<mp4::SamplePlace> mediaDataOrder(const std::vector<Track>& tracks) {
  struct Stretch {
    std::uint32_t track;
    std::uint32_t begin, end;  // sample numbers
    const void* origin;
    double from, to;  // decode times in seconds
  };
  std::vector<Stretch> stretches;
  for (std::uint32_t t = 0; t < tracks.size(); ++t) {
    const auto& samples = tracks[t].samples;
    const double unit = av_q2d(tracks[t].timeBase);
    for (std::uint32_t i = 0; i < samples.size();) {
      std::uint32_t j = i + 1;
      while (j < samples.size() && samples[j].origin == samples[i].origin) ++j;
      stretches.push_back({t, i, j, samples[i].origin, static_cast<double>(samples[i].dts) * unit,
                           static_cast<double>(samples[j - 1].dts) * unit});
      i = j;
    }
  }
  std::stable_sort(stretches.begin(), stretches.end(),
                   [](const Stretch& a, const Stretch& b) { return a.from < b.from; });

  struct Group {
    const void* origin;
    double to;
    std::vector<const Stretch*> members;
  };
  std::vector<Group> groups;
  std::map<const void*, std::size_t> open;  // a source's latest group
  for (const auto& s : stretches) {
    const auto found = s.origin ? open.find(s.origin) : open.end();
    if (found != open.end() && s.from <= groups[found->second].to) {
      Group& group = groups[found->second];
      group.to = std::max(group.to, s.to);
      group.members.push_back(&s);
      continue;
    }
    groups.push_back({s.origin, s.to, {&s}});
    if (s.origin) open[s.origin] = groups.size() - 1;
  }

  std::vector<mp4::SamplePlace> order;
  for (const auto& group : groups) {
    const std::size_t first = order.size();
    for (const Stretch* s : group.members) {
      for (std::uint32_t i = s->begin; i < s->end; ++i) order.push_back({s->track, i});
    }
    if (group.origin) {
      std::sort(order.begin() + static_cast<std::ptrdiff_t>(first), order.end(),
                [&](const mp4::SamplePlace& a, const mp4::SamplePlace& b) {
                  return tracks[a.track].samples[a.sample].pos <
                         tracks[b.track].samples[b.sample].pos;
                });
    }
  }
  return order;
}

// The movie's edit lists and track and movie durations count in the time
// scale of the movie header the muxer described, which is its own choice:
// 1000 in older muxers, the least common multiple of the tracks' scales in
// newer ones.
Box movieBox(const mp4::StreamBoxes& described, std::uint64_t movieTimescale,
             const std::vector<Track>& tracks,
             const std::vector<std::vector<mp4::TableSample>>& tables,
             const std::vector<std::pair<std::string, std::string>>& userData) {
  Box moov = mp4::containerBox(fourcc("moov"));
  moov.children.push_back(described.movieHeader);
  std::uint64_t longest = 0;
  for (std::size_t t = 0; t < tracks.size(); ++t) {
    Box trak = described.tracks[t];
    const auto edits = mp4::editList(timeline(tracks[t]), tracks[t].end,
                                     static_cast<std::int64_t>(movieTimescale));
    std::uint64_t length = 0;
    for (const auto& e : edits) length += e.duration;
    longest = std::max(longest, length);
    if (Box* tkhd = trak.child(fourcc("tkhd"))) mp4::setHeaderDuration(*tkhd, length);
    auto at = std::find_if(trak.children.begin(), trak.children.end(),
                           [](const Box& b) { return b.type == fourcc("tkhd"); });
    trak.children.insert(at == trak.children.end() ? at : at + 1, editBox(edits));

    std::uint64_t mediaDuration = 0;
    for (const auto& s : tables[t]) mediaDuration += s.duration;
    if (Box* mdhd = trak.find({fourcc("mdia"), fourcc("mdhd")}))
      mp4::setHeaderDuration(*mdhd, mediaDuration);
    if (tracks[t].aac) {
      Box* stbl = trak.find({fourcc("mdia"), fourcc("minf"), fourcc("stbl")});
      for (auto& box : rollGroup(tables[t].size())) stbl->children.push_back(std::move(box));
    }
    moov.children.push_back(std::move(trak));
  }
  mp4::setHeaderDuration(moov.children.front(), longest);
  if (described.userData) moov.children.push_back(*described.userData);
  setUserDataStrings(moov, userData);
  return moov;
}

// Copies the samples' bytes in `order`, each run of bytes that lie one after
// another in a source at once.
Status copyMediaData(mp4::MediaDataWriter& out, const std::vector<Track>& tracks,
                     const std::vector<mp4::SamplePlace>& order,
                     const IndexedMovie::HeldPackets& held, std::uint64_t total,
                     const std::function<void(float)>& progress) {
  const std::uint64_t start = out.offset();
  const Mp4SourceIndex* runSource = nullptr;
  std::int64_t runStart = 0, runEnd = 0;
  const auto flush = [&]() {
    if (runSource == nullptr || runEnd == runStart) return done();
    Status copied =
        out.copy(runSource->fd(), runSource->path(), static_cast<std::uint64_t>(runStart),
                 static_cast<std::uint64_t>(runEnd - runStart));
    runSource = nullptr;
    if (total > 0) {
      progress(static_cast<float>(
          std::min(0.99, static_cast<double>(out.offset() - start) / static_cast<double>(total))));
    }
    return copied;
  };
  for (const auto& place : order) {
    const Sample& s = tracks[place.track].samples[place.sample];
    if (s.size == 0) continue;
    if (s.source != nullptr) {
      if (s.source == runSource && s.pos == runEnd) {
        runEnd += s.size;
        continue;
      }
      CORVANA_CHECK(flush());
      runSource = s.source;
      runStart = s.pos;
      runEnd = s.pos + s.size;
      continue;
    }
    CORVANA_CHECK(flush());
    const AVPacket& packet = held.at(s.pos);
    CORVANA_CHECK(out.write(packet.data, static_cast<std::size_t>(packet.size)));
  }
  return flush();
}

// The first sample of each track whose description the muxer makes from a
// packet's bytes, read from its source (null for the other tracks).
// A sample's bytes as a packet.
Result<ff::Packet> packetOf(const Sample& s, const IndexedMovie::HeldPackets& held) {
  ff::Packet packet;
  if (s.source != nullptr) {
    CORVANA_TRY(read, s.source->readPacket(s.pos, s.size));
    packet = std::move(read);
  } else {
    packet.reset(av_packet_alloc());
    if (!packet || av_new_packet(packet.get(), static_cast<int>(s.size)) < 0) {
      return outOfMemory();
    }
    const AVPacket& kept = held.at(s.pos);
    std::copy(kept.data, kept.data + std::min<std::size_t>(kept.size, s.size), packet->data);
  }
  packet->duration = s.duration;
  return packet;
}

Result<std::vector<ff::Packet>> readFirstPackets(const AVFormatContext& output,
                                                 const std::vector<Track>& tracks,
                                                 const IndexedMovie::HeldPackets& held) {
  std::vector<ff::Packet> packets(tracks.size());
  for (std::size_t t = 0; t < tracks.size() && t < output.nb_streams; ++t) {
    const AVCodecID codec = output.streams[t]->codecpar->codec_id;
    if (!mp4::describedFromFirstPacket(codec)) continue;
    if (tracks[t].samples.empty()) continue;
    if (codec != AV_CODEC_ID_TRUEHD) {
      CORVANA_TRY(packet, packetOf(tracks[t].samples.front(), held));
      packets[t] = std::move(packet);
      continue;
    }
    // A copy that starts between major syncs is described by the next one:
    // the format holds for the whole stream, and a decoder starts there.
    const std::size_t look = std::min(tracks[t].samples.size(), mp4::kTrueHdSyncDistance + 1);
    for (std::size_t i = 0; i < look && !packets[t]; ++i) {
      CORVANA_TRY(packet, packetOf(tracks[t].samples[i], held));
      if (mp4::opensWithMajorSync(*packet)) packets[t] = std::move(packet);
    }
    if (!packets[t]) {
      return Error{ErrorKind::unsupported,
                   "the TrueHD sound never states its format in the copied range, which an "
                   "MPEG-4 file needs"};
    }
  }
  return packets;
}

}  // namespace

IndexedMovie::IndexedMovie() : held_(std::make_unique<HeldPackets>()) {}

IndexedMovie::~IndexedMovie() = default;

Status IndexedMovie::gather(const std::vector<TrackPacketReader*>& readers) {
  tracks_.assign(readers.size(), Track{});
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < readers.size(); ++i) {
    if (readers[i]->track().track->mediaType() == MediaType::video) order.push_back(i);
  }
  const std::size_t videos = order.size();
  for (std::size_t i = 0; i < readers.size(); ++i) {
    if (readers[i]->track().track->mediaType() != MediaType::video) order.push_back(i);
  }
  for (std::size_t n = 0; n < order.size(); ++n) {
    const std::size_t i = order[n];
    if (n >= videos && videos > 0 && readers[i]->track().track->mediaType() == MediaType::audio) {
      readers[i]->followShifts(shiftsToFollow(tracks_[order.front()], readers[i]->timeBase()));
    }
    CORVANA_CHECK(collect(*readers[i], tracks_[i], *held_));
  }
  kept_.clear();
  for (std::size_t i = 0; i < tracks_.size(); ++i) {
    if (!tracks_[i].samples.empty()) kept_.push_back(i);
  }
  std::vector<Track> kept;
  for (std::size_t i : kept_) kept.push_back(std::move(tracks_[i]));
  tracks_ = std::move(kept);
  return done();
}

Status IndexedMovie::write(int fd, const std::string& target,
                           const std::function<bool(ff::Output&)>& describe,
                           const std::vector<std::uint32_t>& sampleEntries,
                           const std::vector<std::pair<std::string, std::string>>& userData,
                           const std::function<void(float)>& progress) {
  // The steps' own reasons do not say which file they were writing.
  const auto named = [&](Error error) { return prefixed(target + ": ", std::move(error)); };
  // The muxer picks each track's time scale; the samples' times are moved
  // into it before the streams are described for good.
  ff::Output first;
  if (!describe(first)) return named(outOfMemory());
  CORVANA_TRY(firstPackets, readFirstPackets(*first, tracks_, *held_));
  std::vector<const AVPacket*> primers;
  for (const auto& p : firstPackets) primers.push_back(p.get());
  Result<mp4::StreamBoxes> described = mp4::describeStreams(first.get(), primers);
  if (!described) return named(std::move(described).takeError());
  if (described->tracks.size() != tracks_.size()) {
    return named({ErrorKind::writeFailed, "the tracks do not match their descriptions"});
  }
  std::vector<std::vector<mp4::TableSample>> tables(tracks_.size());
  for (std::size_t t = 0; t < tracks_.size(); ++t) {
    rescale(tracks_[t], described->timeBases[t]);
    Result<std::vector<mp4::TableSample>> table = tableSamples(tracks_[t]);
    if (!table) return named(std::move(table).takeError());
    tables[t] = std::move(table).value();
  }

  // Described again, now with each track's average bit rate over what it
  // holds, as the muxer works it out when it has written the samples.
  ff::Output final;
  if (!describe(final) || !setAverageBitRates(final.get(), tracks_, tables)) {
    return named(outOfMemory());
  }
  const auto timeBases = described->timeBases;
  described = mp4::describeStreams(final.get(), primers);
  if (!described) return named(std::move(described).takeError());
  for (std::size_t t = 0; t < timeBases.size(); ++t) {
    if (av_cmp_q(described->timeBases[t], timeBases[t]) != 0) {
      return named({ErrorKind::writeFailed, "the tracks' time scales changed"});
    }
  }

  for (std::size_t t = 0; t < tracks_.size(); ++t) {
    if (!tracks_[t].stereoBoxes.empty()) {
      appendToSampleEntry(described->tracks[t], tracks_[t].stereoBoxes);
    }
    // The muxer writes a Dolby Vision record only where the track keeps
    // one; the source's own goes in its place, with its version and the
    // fields the muxer does not know.
    if (!tracks_[t].dolbyVisionRecord.empty()) {
      mp4::replaceDolbyVisionRecord(described->tracks[t], tracks_[t].dolbyVisionRecord);
    }
    // Newer muxers rebuild the codec's record from what they parse of it
    // (an HEVC record's array completeness follows the entry type), older
    // ones copy it: the sources' own goes in, the same on every release.
    if (!tracks_[t].configurationRecord.empty()) {
      mp4::replaceConfigurationRecord(described->tracks[t], tracks_[t].configurationRecord);
    }
    if (t < sampleEntries.size() && sampleEntries[t] != 0) {
      mp4::setSampleEntryType(described->tracks[t], sampleEntries[t]);
    }
  }
  const std::uint64_t movieTimescale = mp4::headerTimescale(described->movieHeader);
  if (movieTimescale == 0 || movieTimescale > std::numeric_limits<std::uint32_t>::max()) {
    return named({ErrorKind::writeFailed, "the movie header states no time scale"});
  }
  const std::vector<mp4::SamplePlace> order = mediaDataOrder(tracks_);
  Result<mp4::MovieLayout> layout = mp4::layoutMovie(
      fileType(*final), movieBox(*described, movieTimescale, tracks_, tables, userData), tables,
      order);
  if (!layout) return named(std::move(layout).takeError());
  // Every byte to be copied must be there before anything is written.
  for (const auto& track : tracks_) {
    for (const auto& s : track.samples) {
      if (s.source != nullptr &&
          static_cast<std::uint64_t>(s.pos) + s.size > s.source->fileSize()) {
        return Error{ErrorKind::damaged, s.source->path() + ": the file is damaged or incomplete"};
      }
    }
  }

  mp4::MediaDataWriter out(fd, target, 0);
  CORVANA_CHECK(out.write(layout->head.data(), layout->head.size()));
  return copyMediaData(out, tracks_, order, *held_, layout->mediaDataSize, progress);
}

}  // namespace corvana::media
