#include "platform/media/mp4/mp4_fragments.h"

#include <limits>

#include "platform/files/descriptor_io.h"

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
                 std::map<std::uint32_t, std::vector<ListedSample>>& tracks)
      : defaults_(std::move(defaults)), fileSize_(fileSize), tracks_(tracks) {
    for (const auto& [id, samples] : tracks_) {
      if (!samples.empty()) ends_[id] = samples.back().decodeTime + samples.back().duration;
    }
  }

  Status read(const Box& moof, std::uint64_t moofOffset) {
    // Without an explicit base, a track fragment's data follows the previous
    // one's in the same fragment, the first one's the fragment itself.
    std::uint64_t implicitBase = moofOffset;
    for (const Box& traf : moof.children) {
      if (traf.type != fourcc("traf")) continue;
      CORVANA_CHECK(readTrack(traf, moofOffset, implicitBase));
    }
    return done();
  }

 private:
  Status readTrack(const Box& traf, std::uint64_t moofOffset, std::uint64_t& implicitBase) {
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
    if (tfhdFlags & 0x000001) {
      ok = header.take(8, &base);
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
    if (pos > fileSize_ || count > fileSize_ - pos ||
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
      if (pos > fileSize_ || sample.size > fileSize_ - pos) {
        return damaged("the file is damaged or incomplete");
      }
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
  std::map<std::uint32_t, std::vector<ListedSample>>& tracks_;
  TrackEnds ends_;
};

}  // namespace

Status readFragments(int fd, const std::vector<BoxPlace>& moofs, std::uint64_t fileSize,
                     const Box& mvex, std::map<std::uint32_t, std::vector<ListedSample>>& tracks) {
  FragmentReader reader(trackDefaults(mvex), fileSize, tracks);
  Bytes bytes;
  for (const BoxPlace& place : moofs) {
    if (place.size > kMaxFragmentBoxSize) {
      return Error{ErrorKind::unsupported, "a movie fragment is too large to read at once"};
    }
    bytes.resize(static_cast<std::size_t>(place.size));
    std::vector<Box> parsed;
    if (files::readAllAt(fd, bytes.data(), bytes.size(), place.offset) != 0 ||
        !parseBoxes(bytes.data(), bytes.size(), parsed) || parsed.size() != 1) {
      return damaged("a movie fragment cannot be read");
    }
    CORVANA_CHECK(reader.read(parsed.front(), place.offset));
  }
  return done();
}

}  // namespace corvana::media::mp4
