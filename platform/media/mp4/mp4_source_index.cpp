#include "platform/media/mp4/mp4_source_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/files/descriptor_io.h"

#include "platform/media/mp4/mp4_box.h"
#include "platform/media/mp4/mp4_fragments.h"
#include "platform/media/mp4/mp4_sample_entry.h"

namespace corvana::media {
namespace {

using mp4::Box;
using mp4::fourcc;
using mp4::readBig;

// A movie index larger than this is not read into memory; such a file is
// copied packet by packet instead.
constexpr std::uint64_t kMaxIndexSize = 256u << 20;

bool readAt(int fd, std::uint8_t* data, std::size_t size, std::uint64_t offset) {
  return files::readAllAt(fd, data, size, offset) == 0;
}

using mp4::BoxPlace;

ff::ReadAt readerOf(int fd) {
  return [fd](std::uint8_t* data, std::size_t size, std::uint64_t offset) {
    return readAt(fd, data, size, offset);
  };
}

std::uint32_t trackID(const Box& tkhd) {
  if (tkhd.payload.size() < 24) return 0;
  const bool wide = tkhd.payload[0] == 1;
  if (wide && tkhd.payload.size() < 24 + 8) return 0;
  return static_cast<std::uint32_t>(readBig(tkhd.payload.data() + (wide ? 20 : 12), 4));
}

// Where a track's presentation ends, from its header's duration (the length
// of its edit list) in the movie's time scale; 0 when the boxes do not say.
// tkhd keeps a track ID and a reserved word before its duration, mvhd
// nothing; version 1 widens the times before them.
std::pair<std::uint64_t, std::uint64_t> presentedLength(const Box& moov, const Box& trak) {
  const Box* mvhd = moov.child(fourcc("mvhd"));
  const Box* tkhd = trak.child(fourcc("tkhd"));
  if (mvhd == nullptr || tkhd == nullptr || mvhd->payload.empty() || tkhd->payload.empty()) {
    return {0, 0};
  }
  const bool wideMovie = mvhd->payload[0] == 1, wideTrack = tkhd->payload[0] == 1;
  const std::size_t scaleAt = wideMovie ? 20 : 12, lengthAt = wideTrack ? 28 : 20;
  const int lengthBytes = wideTrack ? 8 : 4;
  if (mvhd->payload.size() < scaleAt + 4 ||
      tkhd->payload.size() < lengthAt + static_cast<std::size_t>(lengthBytes)) {
    return {0, 0};
  }
  return {readBig(tkhd->payload.data() + lengthAt, lengthBytes),
          readBig(mvhd->payload.data() + scaleAt, 4)};
}

Box* trackWithID(Box& moov, std::uint32_t id) {
  for (auto& trak : moov.children) {
    if (trak.type != fourcc("trak")) continue;
    const Box* tkhd = trak.child(fourcc("tkhd"));
    if (tkhd != nullptr && trackID(*tkhd) == id) return &trak;
  }
  return nullptr;
}

// Entries of a full box whose entry count follows its version and flags;
// false when the payload is shorter than the entries it announces.
bool entries(const Box* box, std::size_t headerBytes, std::size_t entrySize, std::uint64_t& count) {
  if (box == nullptr || box->payload.size() < headerBytes) return false;
  count = readBig(box->payload.data() + headerBytes - 4, 4);
  return count <= (box->payload.size() - headerBytes) / entrySize;
}

// Each sample's byte position, size and composition offset, from the
// track's sample tables, in sample order.
struct TrackTables {
  std::vector<std::int64_t> positions;
  std::vector<std::uint32_t> sizes;
  std::vector<std::int32_t> compositionOffsets;  // empty without ctts
  // Each sample's stored duration (its decode time delta); -1 past the end
  // of a time-to-sample table cut short.
  std::vector<std::int64_t> durations;
};

Result<TrackTables> readTables(Box& trak) {
  const auto damaged = [](const char* why) { return Error{ErrorKind::damaged, why}; };
  Box* stbl = trak.find({fourcc("mdia"), fourcc("minf"), fourcc("stbl")});
  if (stbl == nullptr) return damaged("a track has no sample table");
  const Box* stsd = stbl->child(fourcc("stsd"));
  if (stsd == nullptr || stsd->payload.size() < 8 || readBig(stsd->payload.data() + 4, 4) != 1) {
    return Error{ErrorKind::unsupported, "a track has several sample descriptions"};
  }

  const Box* stsz = stbl->child(fourcc("stsz"));
  if (stsz == nullptr || stsz->payload.size() < 12) return damaged("a track has no sample sizes");
  const std::uint32_t constant = static_cast<std::uint32_t>(readBig(stsz->payload.data() + 4, 4));
  const std::uint64_t count = readBig(stsz->payload.data() + 8, 4);
  if (constant == 0 && count > (stsz->payload.size() - 12) / 4) {
    return damaged("a track's sample sizes are cut short");
  }
  TrackTables tables;
  tables.sizes.resize(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < tables.sizes.size(); ++i) {
    tables.sizes[i] =
        constant != 0 ? constant
                      : static_cast<std::uint32_t>(readBig(stsz->payload.data() + 12 + 4 * i, 4));
  }

  const Box* stco = stbl->child(fourcc("stco"));
  const Box* co64 = stbl->child(fourcc("co64"));
  const int width = co64 != nullptr ? 8 : 4;
  std::uint64_t chunks = 0;
  if (!entries(co64 != nullptr ? co64 : stco, 8, static_cast<std::size_t>(width), chunks)) {
    return damaged("a track has no usable chunk offsets");
  }
  const std::uint8_t* offsets = (co64 != nullptr ? co64 : stco)->payload.data() + 8;

  const Box* stsc = stbl->child(fourcc("stsc"));
  std::uint64_t runs = 0;
  if (!entries(stsc, 8, 12, runs)) return damaged("a track has no usable sample-to-chunk table");
  tables.positions.reserve(tables.sizes.size());
  std::size_t sample = 0;
  for (std::uint64_t r = 0; r < runs && sample < tables.sizes.size(); ++r) {
    const std::uint8_t* entry = stsc->payload.data() + 8 + 12 * r;
    const std::uint64_t first = readBig(entry, 4);
    const std::uint64_t perChunk = readBig(entry + 4, 4);
    const std::uint64_t next = r + 1 < runs ? readBig(entry + 12, 4) : chunks + 1;
    if (first == 0 || next < first) {
      return damaged("a track's sample-to-chunk table is out of order");
    }
    for (std::uint64_t c = first; c < next && c <= chunks && sample < tables.sizes.size(); ++c) {
      std::int64_t pos = static_cast<std::int64_t>(
          readBig(offsets + (c - 1) * static_cast<std::uint64_t>(width), width));
      for (std::uint64_t k = 0; k < perChunk && sample < tables.sizes.size(); ++k) {
        tables.positions.push_back(pos);
        pos += tables.sizes[sample++];
      }
    }
  }
  tables.sizes.resize(tables.positions.size());

  tables.durations.assign(tables.sizes.size(), -1);
  const Box* stts = stbl->child(fourcc("stts"));
  std::uint64_t deltas = 0;
  if (entries(stts, 8, 8, deltas)) {
    std::size_t i = 0;
    for (std::uint64_t r = 0; r < deltas && i < tables.durations.size(); ++r) {
      const std::uint8_t* entry = stts->payload.data() + 8 + 8 * r;
      const std::uint64_t repeat = readBig(entry, 4);
      const auto delta = static_cast<std::int64_t>(readBig(entry + 4, 4));
      for (std::uint64_t k = 0; k < repeat && i < tables.durations.size(); ++k) {
        tables.durations[i++] = delta;
      }
    }
  }

  if (const Box* ctts = stbl->child(fourcc("ctts"))) {
    std::uint64_t n = 0;
    if (!entries(ctts, 8, 8, n)) return damaged("a track's composition offsets are cut short");
    tables.compositionOffsets.reserve(tables.sizes.size());
    for (std::uint64_t i = 0; i < n && tables.compositionOffsets.size() < tables.sizes.size();
         ++i) {
      const std::uint8_t* entry = ctts->payload.data() + 8 + 8 * i;
      const std::uint64_t repeat = readBig(entry, 4);
      // Read as signed whatever the box's version, as the demuxer does.
      const auto offset =
          static_cast<std::int32_t>(static_cast<std::uint32_t>(readBig(entry + 4, 4)));
      for (std::uint64_t k = 0;
           k < repeat && tables.compositionOffsets.size() < tables.sizes.size(); ++k) {
        tables.compositionOffsets.push_back(offset);
      }
    }
    tables.compositionOffsets.resize(tables.sizes.size(), 0);
  }
  return tables;
}

// The child boxes of a track's visual sample entry that describe a stereo
// or immersive picture, serialized; empty when there are none.
mp4::Bytes stereoBoxesOf(Box& trak) {
  Box* stbl = trak.find({fourcc("mdia"), fourcc("minf"), fourcc("stbl")});
  const Box* stsd = stbl != nullptr ? stbl->child(fourcc("stsd")) : nullptr;
  // Version and flags, the entry count, then the entry: its header and the
  // 78 bytes every visual sample entry has before its child boxes.
  constexpr std::size_t kVisualFields = 78;
  if (stsd == nullptr || stsd->payload.size() < 16 + kVisualFields) return {};
  const std::uint8_t* entry = stsd->payload.data() + 8;
  const std::uint64_t size = readBig(entry, 4);
  const std::uint32_t type = static_cast<std::uint32_t>(readBig(entry + 4, 4));
  if (type != fourcc("hvc1") && type != fourcc("hev1")) return {};
  if (size < 8 + kVisualFields || size > stsd->payload.size() - 8) return {};
  // Box by box, as far as whole boxes go: QuickTime ends the list with a
  // four-byte zero.
  mp4::Bytes out;
  for (std::uint64_t at = 8 + kVisualFields; size - at >= 8;) {
    const std::uint64_t length = readBig(entry + at, 4);
    const auto child = static_cast<std::uint32_t>(readBig(entry + at + 4, 4));
    if (length < 8 || length > size - at) break;
    if (child == fourcc("lhvC") || child == fourcc("vexu") || child == fourcc("hfov")) {
      out.insert(out.end(), entry + at, entry + at + length);
    }
    at += length;
  }
  return out;
}

// The samples a fragmented file's movie box lists itself, ahead of its
// fragments (most recorders list none there), with decode times and sync
// samples from its tables.
Result<std::vector<mp4::ListedSample>> listedInTables(Box& trak) {
  CORVANA_TRY(tables, readTables(trak));
  std::vector<mp4::ListedSample> listed(tables.sizes.size());
  if (listed.empty()) return listed;
  Box* stbl = trak.find({fourcc("mdia"), fourcc("minf"), fourcc("stbl")});
  const Box* stts = stbl->child(fourcc("stts"));
  std::uint64_t runs = 0;
  if (!entries(stts, 8, 8, runs)) {
    return Error{ErrorKind::damaged, "a track has no usable decode times"};
  }
  std::size_t i = 0;
  std::int64_t time = 0;
  for (std::uint64_t r = 0; r < runs && i < listed.size(); ++r) {
    const std::uint8_t* entry = stts->payload.data() + 8 + 8 * r;
    const std::uint64_t count = readBig(entry, 4);
    const auto delta = static_cast<std::uint32_t>(readBig(entry + 4, 4));
    for (std::uint64_t k = 0; k < count && i < listed.size(); ++k, ++i) {
      listed[i].decodeTime = time;
      listed[i].duration = delta;
      time += delta;
    }
  }
  if (i != listed.size()) return Error{ErrorKind::damaged, "a track's decode times are cut short"};
  const Box* stss = stbl->child(fourcc("stss"));
  std::uint64_t syncs = 0;
  if (stss != nullptr && !entries(stss, 8, 4, syncs)) {
    return Error{ErrorKind::damaged, "a track's sync samples are cut short"};
  }
  for (std::size_t k = 0; k < listed.size(); ++k) {
    listed[k].pos = tables.positions[k];
    listed[k].size = tables.sizes[k];
    if (!tables.compositionOffsets.empty())
      listed[k].compositionOffset = tables.compositionOffsets[k];
    // Without a sync sample table every sample is one.
    listed[k].sync = stss == nullptr;
  }
  for (std::uint64_t k = 0; k < syncs; ++k) {
    const std::uint64_t number = readBig(stss->payload.data() + 8 + 4 * k, 4);
    if (number >= 1 && number <= listed.size()) listed[number - 1].sync = true;
  }
  return listed;
}

// The demuxer's first packet of each stream in `wanted`, read with every
// other stream skipped.
bool firstPackets(AVFormatContext* input, const Mp4SourceIndex::PacketReader& read,
                  const std::vector<int>& wanted, std::map<int, ff::Packet>& firsts) {
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const bool used = std::find(wanted.begin(), wanted.end(), static_cast<int>(i)) != wanted.end();
    input->streams[i]->discard = used ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  }
  ff::Packet packet(av_packet_alloc());
  if (!packet) return false;
  // The first samples of the tracks lie close together; give up long before
  // reading a meaningful part of the file.
  for (int count = 0; count < 4096 && firsts.size() < wanted.size(); ++count) {
    if (read(packet.get()) < 0) return false;
    if (!firsts.count(packet->stream_index) &&
        std::find(wanted.begin(), wanted.end(), packet->stream_index) != wanted.end()) {
      firsts.emplace(packet->stream_index, ff::Packet(av_packet_clone(packet.get())));
    }
    av_packet_unref(packet.get());
  }
  return firsts.size() == wanted.size();
}

int packetFlags(const AVIndexEntry& entry) {
  // The index's flags are a 2-bit signed field: test the bits.
  int flags = 0;
  if (entry.flags & AVINDEX_KEYFRAME) flags |= AV_PKT_FLAG_KEY;
  if (entry.flags & AVINDEX_DISCARD_FRAME) flags |= AV_PKT_FLAG_DISCARD;
  return flags;
}

// A fragmented stream's samples as the demuxer hands them out. Its decode
// times are the stored ones moved by an edit list's offset, its
// presentation times by the shift that keeps them from coming before decode
// times: both are read off its first packet. Every sample the demuxer has
// indexed so far (those of the fragments it read while opening) must then
// be one of ours, at the same time. Durations are the stored ones: the
// demuxer's packets leave the first one out and time the last by the
// track's stated length, which recorders leave unknown.
Result<std::vector<IndexedSample>> fragmentedSamples(AVStream* stream,
                                                     std::vector<mp4::ListedSample>& listed,
                                                     const AVPacket& first) {
  const Error mismatch{ErrorKind::damaged, "the index does not match what the demuxer reads"};
  if (listed.empty()) return Error{ErrorKind::damaged, "a stream's index is empty"};
  // The demuxer takes every sound sample as a sync sample.
  if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
    for (auto& sample : listed) sample.sync = true;
  }
  const mp4::ListedSample& head = listed.front();
  if (first.dts == AV_NOPTS_VALUE || first.pts == AV_NOPTS_VALUE || first.pos != head.pos ||
      first.size != static_cast<int>(head.size) ||
      ((first.flags & AV_PKT_FLAG_KEY) != 0) != head.sync) {
    return mismatch;
  }
  const std::int64_t dtsShift = first.dts - head.decodeTime;
  const std::int64_t ptsShift = first.pts - (first.dts + head.compositionOffset);
  if (ptsShift < 0) return mismatch;

  std::vector<std::pair<std::int64_t, std::size_t>> byPosition(listed.size());
  for (std::size_t i = 0; i < listed.size(); ++i) byPosition[i] = {listed[i].pos, i};
  std::sort(byPosition.begin(), byPosition.end());
  const int count = avformat_index_get_entries_count(stream);
  for (int i = 0; i < count; ++i) {
    const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
    const auto found = std::lower_bound(byPosition.begin(), byPosition.end(),
                                        std::pair<std::int64_t, std::size_t>{entry->pos, 0});
    if (found == byPosition.end() || found->first != entry->pos) return mismatch;
    const mp4::ListedSample& sample = listed[found->second];
    if (static_cast<std::uint32_t>(entry->size) != sample.size ||
        entry->timestamp != sample.decodeTime + dtsShift ||
        ((entry->flags & AVINDEX_KEYFRAME) != 0) != sample.sync ||
        (entry->flags & AVINDEX_DISCARD_FRAME)) {
      return mismatch;
    }
  }

  std::vector<IndexedSample> samples(listed.size());
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const mp4::ListedSample& from = listed[i];
    IndexedSample& to = samples[i];
    to.pos = from.pos;
    to.size = from.size;
    to.dts = from.decodeTime + dtsShift;
    to.pts = to.dts + from.compositionOffset + ptsShift;
    to.duration = from.duration;
    to.flags = from.sync ? AV_PKT_FLAG_KEY : 0;
  }
  return samples;
}

}  // namespace

bool Mp4SourceIndex::isFragmented(int fd) {
  struct stat info {};
  if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  const auto boxes = mp4::findIndexBoxes(readerOf(fd), static_cast<std::uint64_t>(info.st_size));
  return boxes && !boxes->fragments.empty();
}

namespace {

// The boxes in [at, end) of the file, header by header, without their
// payloads: `visit` gets each box's type, where its payload starts and how
// long it is, and returns false to stop. False when a box does not fit.
template <typename Visit>
bool eachBox(int fd, std::uint64_t at, std::uint64_t end, Visit visit) {
  std::uint8_t header[8];
  while (at + 8 <= end) {
    if (!readAt(fd, header, 8, at)) return false;
    const std::uint64_t length = readBig(header, 4);
    const auto type = static_cast<std::uint32_t>(readBig(header + 4, 4));
    if (length < 8 || length > end - at) return false;
    if (!visit(type, at + 8, length - 8)) return true;
    at += length;
  }
  return true;
}

// Up to `size` bytes of a box's payload; how many were read, 0 on failure.
std::size_t readPayload(int fd, std::uint64_t at, std::uint64_t length, std::uint8_t* out,
                        std::size_t size) {
  const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(length, size));
  return wanted > 0 && readAt(fd, out, wanted, at) ? wanted : 0;
}

}  // namespace

std::optional<Mp4SourceIndex::StatedLength> Mp4SourceIndex::statedLength(int fd) {
  struct stat info {};
  if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  const auto fileSize = static_cast<std::uint64_t>(info.st_size);
  const auto boxes = mp4::findIndexBoxes(readerOf(fd), fileSize);
  if (!boxes || !boxes->fragments.empty()) return std::nullopt;
  std::uint8_t header[8];
  if (!readAt(fd, header, 8, boxes->movie.offset)) return std::nullopt;
  // A movie box of 64-bit size has 8 more header bytes.
  const std::uint64_t first = boxes->movie.offset + (readBig(header, 4) == 1 ? 16 : 8);
  const std::uint64_t end = boxes->movie.offset + boxes->movie.size;
  // Only the headers are read, box by box: the sample tables beside them can
  // be megabytes. Movie and media headers share their layout: version and
  // flags, creation and modification times (32 or 64 bits each), then the
  // time scale and the duration in the same width; a track header has its
  // track ID and a reserved word where the time scale is.
  StatedLength stated;
  bool movieHeader = false;
  const bool read =
      eachBox(fd, first, end, [&](std::uint32_t type, std::uint64_t at, std::uint64_t length) {
        std::uint8_t payload[36] = {};
        if (type == fourcc("mvhd")) {
          const std::size_t got = readPayload(fd, at, length, payload, sizeof payload);
          const bool wide = got > 0 && payload[0] == 1;
          const std::size_t scaleAt = wide ? 20 : 12, durationBytes = wide ? 8 : 4;
          if (got < scaleAt + 4 + durationBytes) return false;
          stated.timescale = static_cast<std::uint32_t>(readBig(payload + scaleAt, 4));
          stated.duration = readBig(payload + scaleAt + 4, static_cast<int>(durationBytes));
          movieHeader = true;
        } else if (type == fourcc("trak")) {
          eachBox(fd, at, at + length,
                  [&](std::uint32_t inner, std::uint64_t innerAt, std::uint64_t innerLength) {
                    if (inner != fourcc("tkhd")) return true;
                    const std::size_t got =
                        readPayload(fd, innerAt, innerLength, payload, sizeof payload);
                    const bool wide = got > 0 && payload[0] == 1;
                    const std::size_t idAt = wide ? 20 : 12, lengthAt = wide ? 28 : 20;
                    const std::size_t lengthBytes = wide ? 8 : 4;
                    if (got < lengthAt + lengthBytes) return false;
                    const std::uint64_t duration =
                        readBig(payload + lengthAt, static_cast<int>(lengthBytes));
                    const std::uint64_t unknown = wide ? ~std::uint64_t{0} : 0xffffffffu;
                    if (duration > 0 && duration != unknown) {
                      stated.tracks[static_cast<std::uint32_t>(readBig(payload + idAt, 4))] =
                          duration;
                    }
                    return false;
                  });
        }
        return true;
      });
  if (!read || !movieHeader || stated.timescale == 0) return std::nullopt;
  return stated;
}

bool Mp4SourceIndex::hasEditLists(int fd) {
  struct stat info {};
  if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return true;
  const auto boxes = mp4::findIndexBoxes(readerOf(fd), static_cast<std::uint64_t>(info.st_size));
  if (!boxes || boxes->movie.size > kMaxIndexSize) return true;
  mp4::Bytes bytes(static_cast<std::size_t>(boxes->movie.size));
  std::vector<Box> parsed;
  if (!readAt(fd, bytes.data(), bytes.size(), boxes->movie.offset) ||
      !mp4::parseBoxes(bytes.data(), bytes.size(), parsed) || parsed.size() != 1) {
    return true;
  }
  return std::any_of(parsed.front().children.begin(), parsed.front().children.end(),
                     [](const Box& trak) {
                       return trak.type == fourcc("trak") && trak.child(fourcc("edts")) != nullptr;
                     });
}

Mp4SourceIndex::~Mp4SourceIndex() {
  if (ownsFd_ && fd_ >= 0) close(fd_);
}

const std::vector<IndexedSample>& Mp4SourceIndex::samples(int stream) const {
  static const std::vector<IndexedSample> none;
  const auto found = streams_.find(stream);
  return found == streams_.end() ? none : found->second.samples;
}

AVRational Mp4SourceIndex::timeBase(int stream) const {
  const auto found = streams_.find(stream);
  return found == streams_.end() ? AVRational{1, 1} : found->second.timeBase;
}

const std::vector<std::uint8_t>& Mp4SourceIndex::stereoBoxes(int stream) const {
  static const std::vector<std::uint8_t> none;
  const auto found = streams_.find(stream);
  return found == streams_.end() ? none : found->second.stereoBoxes;
}

const std::vector<std::uint8_t>& Mp4SourceIndex::dolbyVisionRecord(int stream) const {
  static const std::vector<std::uint8_t> none;
  const auto found = streams_.find(stream);
  return found == streams_.end() ? none : found->second.dolbyVisionRecord;
}

const std::vector<std::uint8_t>& Mp4SourceIndex::configurationRecord(int stream) const {
  static const std::vector<std::uint8_t> none;
  const auto found = streams_.find(stream);
  return found == streams_.end() ? none : found->second.configurationRecord;
}

std::optional<std::int64_t> Mp4SourceIndex::presentationEnd(int stream) const {
  const auto found = streams_.find(stream);
  return found == streams_.end() ? std::nullopt : found->second.presentationEnd;
}

std::int64_t Mp4SourceIndex::startTime(int stream) const {
  const auto found = streams_.find(stream);
  return found == streams_.end() ? 0 : found->second.startTime;
}

Result<std::unique_ptr<Mp4SourceIndex>> Mp4SourceIndex::build(const std::string& path,
                                                              AVFormatContext* input,
                                                              const std::vector<int>& streams) {
  // Closed here unless the index takes it.
  struct OwnedDescriptor {
    int fd;
    ~OwnedDescriptor() {
      if (fd >= 0) close(fd);
    }
  } owned{open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (owned.fd < 0) return Error{ErrorKind::cannotOpen, "the file cannot be opened for copying"};
  auto index = build(
      path, owned.fd, input, [input](AVPacket* packet) { return av_read_frame(input, packet); },
      streams);
  if (!index) return index;
  owned.fd = -1;
  (*index)->ownsFd_ = true;
  return index;
}

Result<std::unique_ptr<Mp4SourceIndex>> Mp4SourceIndex::build(const std::string& path, int fd,
                                                              AVFormatContext* input,
                                                              const PacketReader& read,
                                                              const std::vector<int>& streams) {
  const auto damaged = [](const char* why) { return Error{ErrorKind::damaged, why}; };
  const auto mismatch = [&] { return damaged("the index does not match what the demuxer reads"); };
  if (input == nullptr || input->iformat == nullptr ||
      std::strcmp(input->iformat->name, "mov,mp4,m4a,3gp,3g2,mj2") != 0) {
    return Error{ErrorKind::unsupported, "not an MPEG-4 or QuickTime file"};
  }
  std::unique_ptr<Mp4SourceIndex> index(new Mp4SourceIndex);
  index->path_ = path;
  index->fd_ = fd;
  struct stat info {};
  if (index->fd_ < 0 || fstat(index->fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
    return Error{ErrorKind::cannotOpen, "the file cannot be opened for copying"};
  }
  index->fileSize_ = static_cast<std::uint64_t>(info.st_size);
  // The demuxer opened the file at `path` earlier; it must still be the same.
  if (input->pb == nullptr || avio_size(input->pb) != info.st_size) {
    return damaged("the file has changed since it was opened");
  }

  CORVANA_TRY(boxes, mp4::findIndexBoxes(readerOf(index->fd_), index->fileSize_));
  const BoxPlace movie = boxes.movie;
  if (movie.size > kMaxIndexSize) {
    return Error{ErrorKind::unsupported, "the movie box is too large to read at once"};
  }
  mp4::Bytes bytes(static_cast<std::size_t>(movie.size));
  std::vector<Box> parsed;
  if (!readAt(index->fd_, bytes.data(), bytes.size(), movie.offset) ||
      !mp4::parseBoxes(bytes.data(), bytes.size(), parsed) || parsed.size() != 1) {
    return damaged("the movie box cannot be read");
  }
  bytes = {};
  Box& moov = parsed.front();
  const Box* mvex = moov.child(fourcc("mvex"));
  if (mvex == nullptr && !boxes.fragments.empty()) {
    return damaged("the file has movie fragments that its movie box does not announce");
  }

  std::map<int, ff::Packet> firsts;
  if (!firstPackets(input, read, streams, firsts))
    return damaged("the first packets cannot be read");

  if (mvex != nullptr) {
    // A fragmented file: the samples are listed fragment by fragment after
    // the movie box.
    std::map<std::uint32_t, std::vector<mp4::ListedSample>> listed;
    for (int s : streams) {
      if (s < 0 || static_cast<unsigned>(s) >= input->nb_streams) return damaged("no such stream");
      const auto id = static_cast<std::uint32_t>(input->streams[s]->id);
      Box* trak = trackWithID(moov, id);
      if (trak == nullptr) return damaged("a stream has no track in the movie box");
      CORVANA_TRY(inTables, listedInTables(*trak));
      listed[id] = std::move(inTables);
      index->streams_[s].dolbyVisionRecord = mp4::dolbyVisionRecordOf(*trak);
      index->streams_[s].configurationRecord = mp4::configurationRecordOf(*trak);
    }
    mp4::FragmentPlaces places;
    if (Status read = mp4::readFragments(readerOf(index->fd_), boxes, index->fileSize_, moov,
                                         listed, &places);
        !read) {
      if (places.stray) return Error{ErrorKind::damaged, mp4::strayMessage(moov, *places.stray)};
      return std::move(read).takeError();
    }
    for (int s : streams) {
      AVStream* stream = input->streams[s];
      CORVANA_TRY(samples, fragmentedSamples(stream, listed[static_cast<std::uint32_t>(stream->id)],
                                             *firsts.at(s)));
      Stream& out = index->streams_[s];
      out.timeBase = stream->time_base;
      out.startTime = samples.front().pts;
      for (const auto& sample : samples) out.startTime = std::min(out.startTime, sample.pts);
      out.samples = std::move(samples);
    }
    return index;
  }

  for (int s : streams) {
    if (s < 0 || static_cast<unsigned>(s) >= input->nb_streams) {
      return damaged("no such stream");
    }
    AVStream* stream = input->streams[s];
    Box* trak = trackWithID(moov, static_cast<std::uint32_t>(stream->id));
    if (trak == nullptr) return damaged("a stream has no track in the movie box");
    CORVANA_TRY(tables, readTables(*trak));
    index->streams_[s].stereoBoxes = stereoBoxesOf(*trak);
    index->streams_[s].dolbyVisionRecord = mp4::dolbyVisionRecordOf(*trak);
    index->streams_[s].configurationRecord = mp4::configurationRecordOf(*trak);

    // Sample numbers by byte position, to find each index entry's sample.
    std::vector<std::pair<std::int64_t, std::uint32_t>> byPosition(tables.positions.size());
    for (std::size_t i = 0; i < tables.positions.size(); ++i) {
      byPosition[i] = {tables.positions[i], static_cast<std::uint32_t>(i)};
    }
    std::sort(byPosition.begin(), byPosition.end());

    const int count = avformat_index_get_entries_count(stream);
    if (count <= 0) return damaged("a stream's index is empty");
    Stream& out = index->streams_[s];
    out.timeBase = stream->time_base;
    out.startTime = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    const auto [length, movieScale] = presentedLength(moov, *trak);
    // A length of all ones (or none) says the track's length is unknown.
    if (movieScale > 0 && length > 0 && length < 0xffffffffu) {
      out.presentationEnd =
          av_rescale_q(static_cast<std::int64_t>(length),
                       AVRational{1, static_cast<int>(movieScale)}, stream->time_base);
    }
    out.samples.resize(static_cast<std::size_t>(count));
    const bool reordered = !tables.compositionOffsets.empty();
    for (int i = 0; i < count; ++i) {
      const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
      const auto found = std::lower_bound(byPosition.begin(), byPosition.end(),
                                          std::pair<std::int64_t, std::uint32_t>{entry->pos, 0});
      if (found == byPosition.end() || found->first != entry->pos ||
          tables.sizes[found->second] != static_cast<std::uint32_t>(entry->size) ||
          entry->pos + entry->size > static_cast<std::int64_t>(index->fileSize_)) {
        return damaged(entry->pos + entry->size > static_cast<std::int64_t>(index->fileSize_)
                           ? "the file is damaged or incomplete"
                           : "the index does not match the sample tables");
      }
      IndexedSample& sample = out.samples[static_cast<std::size_t>(i)];
      sample.pos = entry->pos;
      sample.size = static_cast<std::uint32_t>(entry->size);
      sample.dts = entry->timestamp;
      sample.pts = reordered ? entry->timestamp + tables.compositionOffsets[found->second]
                             : entry->timestamp;
      sample.flags = packetFlags(*entry);
      sample.duration = tables.durations[found->second];
    }

    // What the demuxer adds on top of the tables: a shift that keeps
    // presentation times from coming before decode times.
    const AVPacket& first = *firsts.at(s);
    IndexedSample& head = out.samples.front();
    const std::int64_t shift = first.pts - head.pts;
    // A parser may also hand out the first of the frames a sound sample
    // holds as a packet of its own; the sample is still copied whole.
    const bool sound = stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
    const bool sizeFits = first.size == static_cast<int>(head.size) ||
                          (sound && first.size > 0 && first.size < static_cast<int>(head.size));
    if (first.pos != head.pos || !sizeFits || first.dts != head.dts ||
        (first.flags & (AV_PKT_FLAG_KEY | AV_PKT_FLAG_DISCARD)) != head.flags || shift < 0 ||
        (!reordered && shift != 0)) {
      return mismatch();
    }
    for (std::size_t i = 0; i < out.samples.size(); ++i) {
      IndexedSample& sample = out.samples[i];
      sample.pts += shift;
      if (reordered) {
        // Each sample lasts what it is stored with, as the source's own
        // tables say: older demuxers give a reordered stream's packets a
        // guessed frame duration, newer ones the stored one.
        if (sample.duration < 0) sample.duration = first.duration;
      } else {
        const std::int64_t next =
            i + 1 < out.samples.size() ? out.samples[i + 1].dts : stream->duration;
        sample.duration = next >= sample.dts ? next - sample.dts : 0;
      }
    }
    // The demuxer times a sound packet by the first frame header it parses
    // where the codec has one (AC-3, E-AC-3): a sample that holds several
    // short frames is then said to last as long as one of them, or (FFmpeg
    // 7.1 on, whose parser hands out the frames one by one) is given no
    // length at all. The sample tables say how long the sample really lasts,
    // and a copy goes by them.
    const bool parsedDuration = sound && first.duration >= 0 && first.duration < head.duration;
    if (!reordered && first.duration != head.duration && !parsedDuration) return mismatch();

    // A frame is never shown before it is decoded. Tracks whose composition
    // offsets go below zero (phones write them so: the first frame decodes
    // and shows at 0) rely on the reader moving every decode time back by
    // the largest such offset; the demuxer does so only from a composition
    // shift box or from offsets before the last two, which leaves short
    // clips with frames shown before their turn. The copy's decode times
    // are all moved back by what the whole track needs.
    std::int64_t early = 0;
    for (const auto& sample : out.samples) early = std::max(early, sample.dts - sample.pts);
    if (early > 0) {
      for (auto& sample : out.samples) sample.dts -= early;
    }
  }
  return index;
}

Result<ff::Packet> Mp4SourceIndex::readPacket(std::int64_t pos, std::uint32_t size) const {
  ff::Packet packet(av_packet_alloc());
  if (!packet || av_new_packet(packet.get(), static_cast<int>(size)) < 0) {
    return outOfMemory();
  }
  if (!readAt(fd_, packet->data, size, static_cast<std::uint64_t>(pos))) {
    return Error{ErrorKind::damaged, path_ + ": the file is damaged or incomplete"};
  }
  return packet;
}

}  // namespace corvana::media
