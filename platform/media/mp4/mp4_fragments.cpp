#include "platform/media/mp4/mp4_fragments.h"

#include <algorithm>
#include <limits>

namespace corvana::media::mp4 {
namespace {

// A fragment's boxes are read into memory one fragment at a time; one
// larger than this is not a fragment any recorder writes.
constexpr std::uint64_t kMaxFragmentBoxSize = 64u << 20;

// What the movie box says a track's samples are when a fragment does not.
struct Defaults {
  std::uint32_t duration = 0;
  std::uint32_t size = 0;
  std::uint32_t flags = 0;
};

// Sample flags that mark a sample decoding cannot start at: "not a sync
// sample", and "depends on other samples".
constexpr std::uint32_t kNonSync = 0x00010000;
constexpr std::uint32_t kDependsOnOthers = 0x01000000;
// A track fragment header's flag: an absolute base offset follows the
// track ID.
constexpr std::uint32_t kExplicitBase = 0x000001;

Error damaged(const char* why) {
  return Error{ErrorKind::damaged, why};
}

// Reads the fields of a full box one after another, failing softly when the
// payload runs out.
class Fields {
 public:
  explicit Fields(const Bytes& payload) : data_(payload) {}
  std::uint32_t version() const { return data_.empty() ? 0 : data_[0]; }
  std::uint32_t flags() const {
    return data_.size() < 4 ? 0 : static_cast<std::uint32_t>(readBig(data_.data() + 1, 3));
  }
  bool skipHeader() { return take(4, nullptr); }
  bool take(int bytes, std::uint64_t* value) {
    if (data_.size() - at_ < static_cast<std::size_t>(bytes) || data_.size() < at_) return false;
    if (value != nullptr) *value = readBig(data_.data() + at_, bytes);
    at_ += static_cast<std::size_t>(bytes);
    return true;
  }

 private:
  const Bytes& data_;
  std::size_t at_ = 0;
};

std::map<std::uint32_t, Defaults> trackDefaults(const Box& mvex) {
  std::map<std::uint32_t, Defaults> defaults;
  for (const Box& trex : mvex.children) {
    if (trex.type != fourcc("trex")) continue;
    Fields f(trex.payload);
    std::uint64_t id = 0, description = 0, duration = 0, size = 0, flags = 0;
    if (f.skipHeader() && f.take(4, &id) && f.take(4, &description) && f.take(4, &duration) &&
        f.take(4, &size) && f.take(4, &flags)) {
      defaults[static_cast<std::uint32_t>(id)] = {static_cast<std::uint32_t>(duration),
                                                  static_cast<std::uint32_t>(size),
                                                  static_cast<std::uint32_t>(flags)};
    }
  }
  return defaults;
}

// Where each track's next fragment continues when it does not give its
// decode time.
using TrackEnds = std::map<std::uint32_t, std::int64_t>;

class FragmentReader {
 public:
  FragmentReader(std::map<std::uint32_t, Defaults> defaults, std::uint64_t fileSize,
                 const std::vector<BoxPlace>& mediaData,
                 std::map<std::uint32_t, std::vector<ListedSample>>& tracks)
      : defaults_(std::move(defaults)),
        fileSize_(fileSize),
        mediaData_(mediaData),
        tracks_(tracks) {
    for (const auto& [id, samples] : tracks_) {
      if (!samples.empty()) ends_[id] = samples.back().decodeTime + samples.back().duration;
    }
  }

  // One movie fragment, its samples read where it says (`fromMoof`: with
  // absolute base offsets counted from the fragment instead). Gives the
  // samples of it that lie outside the media data, if any.
  Result<std::optional<StraySamples>> read(const Box& moof, std::uint64_t moofOffset,
                                           bool fromMoof) {
    const Snapshot before = snapshot();
    CORVANA_CHECK(readAll(moof, moofOffset, fromMoof));
    if (auto stray = straySince(before)) return stray;
    CORVANA_CHECK(withinFile(before));
    return std::optional<StraySamples>();
  }

 private:
  // How many samples each track had before a fragment was read.
  struct Snapshot {
    std::map<std::uint32_t, std::size_t> counts;
  };

  Snapshot snapshot() const {
    Snapshot taken;
    for (const auto& [id, samples] : tracks_) taken.counts[id] = samples.size();
    return taken;
  }

  // Whether [pos, pos + size) lies inside the payload of one media data box.
  bool inMediaData(std::int64_t pos, std::uint32_t size) const {
    if (pos < 0) return false;
    const auto at = static_cast<std::uint64_t>(pos);
    auto next =
        std::upper_bound(mediaData_.begin(), mediaData_.end(), at,
                         [](std::uint64_t p, const BoxPlace& box) { return p < box.offset; });
    if (next == mediaData_.begin()) return false;
    const BoxPlace& box = *(next - 1);
    return at >= box.offset + box.header && at - box.offset <= box.size &&
           size <= box.size - (at - box.offset);
  }

  // The first track whose samples added since `taken` lie outside the media
  // data, with the stretch of the file they were put at.
  std::optional<StraySamples> straySince(const Snapshot& taken) const {
    for (const auto& [id, samples] : tracks_) {
      const auto found = taken.counts.find(id);
      const std::size_t first = found == taken.counts.end() ? 0 : found->second;
      for (std::size_t i = first; i < samples.size(); ++i) {
        if (inMediaData(samples[i].pos, samples[i].size)) continue;
        StraySamples stray{id, static_cast<std::uint64_t>(samples[i].pos), 0};
        for (std::size_t k = first; k < samples.size(); ++k) {
          const auto pos = static_cast<std::uint64_t>(samples[k].pos);
          stray.from = std::min(stray.from, pos);
          stray.to = std::max(stray.to, pos + samples[k].size);
        }
        return stray;
      }
    }
    return std::nullopt;
  }

  // Samples inside a media data box that the end of the file cut short are
  // a file cut short, not misplaced ones.
  Status withinFile(const Snapshot& taken) const {
    for (const auto& [id, samples] : tracks_) {
      const auto found = taken.counts.find(id);
      for (std::size_t i = found == taken.counts.end() ? 0 : found->second; i < samples.size();
           ++i) {
        const auto pos = static_cast<std::uint64_t>(samples[i].pos);
        if (pos > fileSize_ || samples[i].size > fileSize_ - pos) {
          return damaged("the file is damaged or incomplete");
        }
      }
    }
    return done();
  }

  Status readAll(const Box& moof, std::uint64_t moofOffset, bool fromMoof) {
    // Without an explicit base, a track fragment's data follows the previous
    // one's in the same fragment, the first one's the fragment itself.
    std::uint64_t implicitBase = moofOffset;
    for (const Box& traf : moof.children) {
      if (traf.type != fourcc("traf")) continue;
      CORVANA_CHECK(readTrack(traf, moofOffset, implicitBase, fromMoof));
    }
    return done();
  }

  Status readTrack(const Box& traf, std::uint64_t moofOffset, std::uint64_t& implicitBase,
                   bool fromMoof) {
    const Box* tfhd = traf.child(fourcc("tfhd"));
    if (tfhd == nullptr) return damaged("a movie fragment has a track without a header");
    Fields header(tfhd->payload);
    const std::uint32_t tfhdFlags = header.flags();
    std::uint64_t id = 0;
    if (!header.skipHeader() || !header.take(4, &id)) {
      return damaged("a movie fragment's track header is cut short");
    }
    const auto known = defaults_.find(static_cast<std::uint32_t>(id));
    if (known == defaults_.end()) return damaged("a movie fragment names a track the movie lacks");
    Defaults defaults = known->second;
    std::uint64_t base = implicitBase, value = 0;
    bool ok = true;
    if (tfhdFlags & kExplicitBase) {
      ok = header.take(8, &base);
      if (fromMoof) base = moofOffset;
    } else if (tfhdFlags & 0x020000) {
      base = moofOffset;  // default-base-is-moof
    }
    if (ok && (tfhdFlags & 0x000002)) {
      ok = header.take(4, &value);
      // The track's one sample description is the only one copied.
      if (ok && value != 1) {
        return Error{ErrorKind::unsupported, "a track changes its sample description"};
      }
    }
    if (ok && (tfhdFlags & 0x000008)) ok = header.take(4, &value), defaults.duration = value;
    if (ok && (tfhdFlags & 0x000010)) ok = header.take(4, &value), defaults.size = value;
    if (ok && (tfhdFlags & 0x000020)) ok = header.take(4, &value), defaults.flags = value;
    if (!ok) return damaged("a movie fragment's track header is cut short");

    const auto trackID = static_cast<std::uint32_t>(id);
    std::vector<ListedSample>& samples = tracks_[trackID];
    std::int64_t decodeTime = ends_.count(trackID) ? ends_[trackID] : 0;
    if (const Box* tfdt = traf.child(fourcc("tfdt"))) {
      Fields f(tfdt->payload);
      std::uint64_t time = 0;
      if (!f.skipHeader() || !f.take(f.version() == 1 ? 8 : 4, &time) ||
          time > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 2)) {
        return damaged("a movie fragment's decode time cannot be read");
      }
      decodeTime = static_cast<std::int64_t>(time);
    }

    std::uint64_t dataEnd = base;
    for (const Box& trun : traf.children) {
      if (trun.type != fourcc("trun")) continue;
      CORVANA_CHECK(readRun(trun, base, defaults, dataEnd, decodeTime, samples));
    }
    implicitBase = dataEnd;
    ends_[trackID] = decodeTime;
    return done();
  }

  // One run of samples: their bytes lie one after another from the run's
  // data offset (from the track fragment's base), or where the run before
  // it ended.
  Status readRun(const Box& trun, std::uint64_t base, const Defaults& defaults,
                 std::uint64_t& dataEnd, std::int64_t& decodeTime,
                 std::vector<ListedSample>& samples) {
    Fields f(trun.payload);
    const std::uint32_t flags = f.flags();
    std::uint64_t count = 0, value = 0;
    if (!f.skipHeader() || !f.take(4, &count)) return damaged("a sample run is cut short");
    std::uint64_t pos = dataEnd;
    if (flags & 0x001) {
      if (!f.take(4, &value)) return damaged("a sample run is cut short");
      const auto offset = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
      pos = base + static_cast<std::uint64_t>(static_cast<std::int64_t>(offset));
    }
    std::uint32_t firstFlags = defaults.flags;
    if (flags & 0x004) {
      if (!f.take(4, &value)) return damaged("a sample run is cut short");
      firstFlags = static_cast<std::uint32_t>(value);
    }
    const int perSample = ((flags & 0x100) ? 4 : 0) + ((flags & 0x200) ? 4 : 0) +
                          ((flags & 0x400) ? 4 : 0) + ((flags & 0x800) ? 4 : 0);
    // Each sample takes its fields' bytes, and at least one byte of data.
    if (count > fileSize_ ||
        (perSample > 0 && count > trun.payload.size() / static_cast<std::size_t>(perSample))) {
      return damaged("a sample run lists more samples than it holds");
    }
    for (std::uint64_t i = 0; i < count; ++i) {
      ListedSample sample;
      sample.duration = defaults.duration;
      sample.size = defaults.size;
      std::uint32_t sampleFlags = i == 0 ? firstFlags : defaults.flags;
      const auto field = [&](std::uint32_t flag, auto&& use) {
        if (!(flags & flag)) return true;
        if (!f.take(4, &value)) return false;
        use(static_cast<std::uint32_t>(value));
        return true;
      };
      const bool read = field(0x100, [&](std::uint32_t v) { sample.duration = v; }) &&
                        field(0x200, [&](std::uint32_t v) { sample.size = v; }) &&
                        field(0x400, [&](std::uint32_t v) { sampleFlags = v; }) &&
                        // Signed whatever the box's version, as the demuxer reads it.
                        field(0x800, [&](std::uint32_t v) {
                          sample.compositionOffset = static_cast<std::int32_t>(v);
                        });
      if (!read) return damaged("a sample run is cut short");
      // An empty sample holds nothing to copy, and a run of them could list
      // billions without a byte behind them.
      if (sample.size == 0) return damaged("a sample run lists an empty sample");
      sample.pos = static_cast<std::int64_t>(pos);
      sample.decodeTime = decodeTime;
      sample.sync = (sampleFlags & (kNonSync | kDependsOnOthers)) == 0;
      samples.push_back(sample);
      pos += sample.size;
      decodeTime += sample.duration;
    }
    dataEnd = pos;
    return done();
  }

  std::map<std::uint32_t, Defaults> defaults_;
  std::uint64_t fileSize_;
  const std::vector<BoxPlace>& mediaData_;
  std::map<std::uint32_t, std::vector<ListedSample>>& tracks_;
  TrackEnds ends_;
};

// Where in the file the headers (tfhd) of a movie fragment's track
// fragments lie that give an absolute base offset, from the fragment's raw
// bytes (`bytes`, read from `moofOffset`).
std::vector<std::uint64_t> explicitBaseFields(const Bytes& bytes, std::uint64_t moofOffset) {
  std::vector<std::uint64_t> fields;
  // Box by box through [from, to), calling `each` with a box's type, the
  // start of its payload and its end.
  const auto walk = [&](std::size_t from, std::size_t to, auto&& each) {
    for (std::size_t at = from; at + 8 <= to;) {
      std::uint64_t length = readBig(bytes.data() + at, 4);
      std::size_t header = 8;
      if (length == 1 && at + 16 <= to) length = readBig(bytes.data() + at + 8, 8), header = 16;
      if (length < header || length > to - at) return;
      each(static_cast<std::uint32_t>(readBig(bytes.data() + at + 4, 4)), at + header,
           at + static_cast<std::size_t>(length));
      at += static_cast<std::size_t>(length);
    }
  };
  walk(0, bytes.size(), [&](std::uint32_t, std::size_t body, std::size_t end) {
    walk(body, end, [&](std::uint32_t type, std::size_t trafBody, std::size_t trafEnd) {
      if (type != fourcc("traf")) return;
      walk(trafBody, trafEnd, [&](std::uint32_t child, std::size_t payload, std::size_t childEnd) {
        // Version and flags, the track ID, then the base offset.
        if (child != fourcc("tfhd") || childEnd - payload < 16) return;
        if (readBig(bytes.data() + payload + 1, 3) & kExplicitBase) {
          fields.push_back(moofOffset + payload + 8);
        }
      });
    });
  });
  return fields;
}

// What the track of `id` carries, by its handler.
std::string trackKind(const Box& moov, std::uint32_t id) {
  for (const Box& trak : moov.children) {
    if (trak.type != fourcc("trak")) continue;
    const Box* tkhd = trak.child(fourcc("tkhd"));
    if (tkhd == nullptr || tkhd->payload.size() < 24) continue;
    const std::size_t idAt = tkhd->payload[0] == 1 ? 20 : 12;
    if (tkhd->payload.size() < idAt + 4 || readBig(tkhd->payload.data() + idAt, 4) != id) continue;
    const Box* mdia = trak.child(fourcc("mdia"));
    const Box* hdlr = mdia != nullptr ? mdia->child(fourcc("hdlr")) : nullptr;
    if (hdlr == nullptr || hdlr->payload.size() < 12) return "track";
    const auto handler = static_cast<std::uint32_t>(readBig(hdlr->payload.data() + 8, 4));
    if (handler == fourcc("vide")) return "video track";
    if (handler == fourcc("soun")) return "audio track";
    return "track";
  }
  return "track";
}

}  // namespace

Result<IndexBoxes> findIndexBoxes(const ff::ReadAt& read, std::uint64_t fileSize) {
  std::uint64_t at = 0;
  std::optional<BoxPlace> found;
  IndexBoxes boxes;
  while (at + 8 <= fileSize) {
    std::uint8_t header[16];
    const bool wide = at + 16 <= fileSize;
    if (!read(header, wide ? 16 : 8, at)) {
      return Error{ErrorKind::damaged, "the file cannot be read"};
    }
    std::uint64_t length = readBig(header, 4);
    std::uint64_t headerSize = 8;
    const std::uint32_t type = static_cast<std::uint32_t>(readBig(header + 4, 4));
    if (length == 1) {
      if (!wide) break;
      length = readBig(header + 8, 8);
      headerSize = 16;
    } else if (length == 0) {
      length = fileSize - at;
    }
    if (length < headerSize) break;  // what follows is not a box
    if (length > fileSize - at) {
      // A recording cut off in its media data still lists the samples it
      // meant to hold there.
      if (type == fourcc("mdat")) boxes.mediaData.push_back(BoxPlace{at, length, headerSize});
      break;
    }
    if (type == fourcc("moof")) boxes.fragments.push_back(BoxPlace{at, length, headerSize});
    if (type == fourcc("mdat")) boxes.mediaData.push_back(BoxPlace{at, length, headerSize});
    if (type == fourcc("moov")) {
      if (found) return Error{ErrorKind::unsupported, "the file has more than one movie box"};
      found = BoxPlace{at, length, headerSize};
    }
    at += length;
  }
  if (!found) return Error{ErrorKind::damaged, "the file has no movie box"};
  boxes.movie = *found;
  return boxes;
}

Status readFragments(const ff::ReadAt& read, const IndexBoxes& boxes, std::uint64_t fileSize,
                     const Box& moov, std::map<std::uint32_t, std::vector<ListedSample>>& tracks,
                     FragmentPlaces* places) {
  const Box* mvex = moov.child(fourcc("mvex"));
  if (mvex == nullptr) return damaged("the file's movie box has no movie-extends box");
  const auto defaults = trackDefaults(*mvex);
  // A writer that miscounts its base offsets miscounts them all: the file
  // is read where its fragments say, and when some samples then lie outside
  // the media data, read once more with every absolute base counted from its
  // movie fragment, which is kept when all samples fit that way.
  const auto listedInMovie = tracks;
  // Told, when neither way fits, as the way that read further tells it (the
  // count from the movie fragment, most writers' way, when both went as far).
  std::optional<StraySamples> reported;
  std::size_t furthest = 0;
  std::vector<FragmentPlaces::Correction> corrections;
  for (const bool fromMoof : {false, true}) {
    tracks = listedInMovie;
    corrections.clear();
    FragmentReader reader(defaults, fileSize, boxes.mediaData, tracks);
    std::optional<StraySamples> stray;
    std::size_t fragment = 0;
    Bytes bytes;
    for (; fragment < boxes.fragments.size(); ++fragment) {
      const BoxPlace& place = boxes.fragments[fragment];
      if (place.size > kMaxFragmentBoxSize) {
        return Error{ErrorKind::unsupported, "a movie fragment is too large to read at once"};
      }
      bytes.resize(static_cast<std::size_t>(place.size));
      std::vector<Box> parsed;
      if (!read(bytes.data(), bytes.size(), place.offset) ||
          !parseBoxes(bytes.data(), bytes.size(), parsed) || parsed.size() != 1) {
        return damaged("a movie fragment cannot be read");
      }
      CORVANA_TRY(outside, reader.read(parsed.front(), place.offset, fromMoof));
      if (outside) {
        stray = outside;
        break;
      }
      if (fromMoof) {
        for (std::uint64_t field : explicitBaseFields(bytes, place.offset)) {
          corrections.push_back({field, place.offset});
        }
      }
    }
    if (!stray) {
      if (places != nullptr) places->corrections = std::move(corrections);
      return done();
    }
    if (!reported || fragment >= furthest) reported = stray, furthest = fragment;
  }
  if (places != nullptr) places->stray = reported;
  return damaged("a movie fragment's samples lie outside the file's media data");
}

std::string strayMessage(const Box& moov, const StraySamples& stray) {
  return "the " + trackKind(moov, stray.trackID) + " (track ID " + std::to_string(stray.trackID) +
         ") lists samples at bytes " + std::to_string(stray.from) + " to " +
         std::to_string(stray.to) +
         ", outside the file's media data, whether its offsets count from the file's start or "
         "from their movie fragment";
}

Result<std::vector<ff::BytePatch>> fragmentBasePatches(const ff::ReadAt& read,
                                                       std::uint64_t fileSize) {
  // The movie box of a fragmented file is small; one that is not is left to
  // the index to judge.
  constexpr std::uint64_t kMaxMovieBoxSize = 64u << 20;
  const auto boxes = findIndexBoxes(read, fileSize);
  if (!boxes || boxes->fragments.empty() || boxes->movie.size > kMaxMovieBoxSize) {
    return std::vector<ff::BytePatch>();
  }
  Bytes bytes(static_cast<std::size_t>(boxes->movie.size));
  std::vector<Box> parsed;
  if (!read(bytes.data(), bytes.size(), boxes->movie.offset) ||
      !parseBoxes(bytes.data(), bytes.size(), parsed) || parsed.size() != 1) {
    return std::vector<ff::BytePatch>();
  }
  std::map<std::uint32_t, std::vector<ListedSample>> tracks;
  FragmentPlaces places;
  const Status read_ = readFragments(read, *boxes, fileSize, parsed.front(), tracks, &places);
  if (places.stray) return Error{ErrorKind::damaged, strayMessage(parsed.front(), *places.stray)};
  std::vector<ff::BytePatch> patches;
  if (!read_) return patches;  // damaged otherwise: the index says how
  for (const auto& correction : places.corrections) {
    ff::BytePatch patch{correction.field, Bytes(8)};
    writeBig(patch.bytes.data(), 8, correction.base);
    patches.push_back(std::move(patch));
  }
  return patches;
}

}  // namespace corvana::media::mp4
