#include "platform/media/mp4/mp4_movie_finish.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "platform/files/descriptor_io.h"
#include "platform/media/ffmpeg/ffmpeg.h"
#include "platform/media/mp4/mp4_sample_entry.h"

#include "platform/media/mp4/mp4_box.h"

namespace corvana::media {
namespace {

using mp4::appendBig;
using mp4::Box;
using mp4::Bytes;
using mp4::fourcc;
using mp4::readBig;
using mp4::writeBig;

// Version-dependent duration and time-scale fields of the full boxes we edit.
struct FieldAt {
  // Counted from the start of the payload, which begins with the version byte and three flag
  // bytes.
  std::size_t offset;
  int bytes;
};

bool isVersion1(const Box& box) {
  return !box.payload.empty() && box.payload[0] == 1;
}

// mvhd and mdhd share their layout; tkhd has a track ID and a reserved word
// before its duration.
FieldAt durationField(const Box& box) {
  // Version 1 stores the creation and modification times in 8 bytes each instead of 4. In mvhd
  // version 0 that gives 4 + 4 + 4 = 12 for the time scale and 16 for the duration; in version 1
  // it gives 4 + 8 + 8 = 20 and 24.
  const bool wide = isVersion1(box);
  if (box.type == fourcc("tkhd")) return wide ? FieldAt{28, 8} : FieldAt{20, 4};
  return wide ? FieldAt{24, 8} : FieldAt{16, 4};
}

FieldAt timescaleField(const Box& box) {
  return isVersion1(box) ? FieldAt{20, 4} : FieldAt{12, 4};
}

// Returns false and leaves value alone when the payload is too short for the field.
bool readField(const Box& box, FieldAt field, std::uint64_t& value) {
  if (box.payload.size() < field.offset + static_cast<std::size_t>(field.bytes)) return false;
  value = readBig(box.payload.data() + field.offset, field.bytes);
  return true;
}

// Leaves a payload that is too short unchanged. A value too large for a 4-byte field is held at
// 0xffffffff, since cutting off its high bits would turn a long duration into a short one.
void writeField(Box& box, FieldAt field, std::uint64_t value) {
  if (box.payload.size() < field.offset + static_cast<std::size_t>(field.bytes)) return;
  if (field.bytes == 4) value = std::min<std::uint64_t>(value, 0xffffffffu);
  writeBig(box.payload.data() + field.offset, field.bytes, value);
}

// An edit list's entries as (segment duration, media time, rate) fields.
struct EditList {
  // Borrowed from the track's tree, so the view is valid only while the boxes around it stay where
  // they are.
  Box* box;
  int width;  // bytes per duration and media time
  std::size_t count;

  std::size_t entryOffset(std::size_t i) const {
    return 8 + i * static_cast<std::size_t>(2 * width + 4);
  }
  std::uint64_t duration(std::size_t i) const {
    return readBig(box->payload.data() + entryOffset(i), width);
  }
  void setDuration(std::size_t i, std::uint64_t value) {
    writeBig(box->payload.data() + entryOffset(i), width, value);
  }
  std::uint64_t total() const {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) sum += duration(i);
    return sum;
  }
  // An empty edit (a stretch of nothing) has a media time of all ones.
  bool isEmpty(std::size_t i) const {
    const std::uint64_t all = width == 8 ? ~std::uint64_t{0} : 0xffffffffu;
    return readBig(box->payload.data() + entryOffset(i) + static_cast<std::size_t>(width), width) ==
           all;
  }
  // What the media edits show of the media, in the movie's time scale.
  std::uint64_t shown() const {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (!isEmpty(i)) sum += duration(i);
    }
    return sum;
  }
};

// Fills list with a view of the track's edit list. It returns false if there is none or if the
// payload is too short for the count it states, so the EditList accessors may be used only after
// true.
bool editList(Box& trak, EditList& list) {
  Box* edts = trak.child(fourcc("edts"));
  Box* elst = edts ? edts->child(fourcc("elst")) : nullptr;
  if (elst == nullptr || elst->payload.size() < 8) return false;
  list.box = elst;
  list.width = isVersion1(*elst) ? 8 : 4;
  list.count = static_cast<std::size_t>(readBig(elst->payload.data() + 4, 4));
  // The offset of entry `count` is the end of the last entry, so this one comparison covers them
  // all.
  return elst->payload.size() >= list.entryOffset(list.count);
}

// Builds an edts box with a single edit that plays `duration` movie ticks from media time 0. It
// takes version 1 with 8-byte fields only when the duration needs more than 32 bits.
Box makeEditList(std::uint64_t duration) {
  Box elst;
  elst.type = fourcc("elst");
  const bool wide = duration > 0xffffffffu;
  appendBig(elst.payload, 1, wide ? 1 : 0);
  appendBig(elst.payload, 3, 0);
  appendBig(elst.payload, 4, 1);
  appendBig(elst.payload, wide ? 8 : 4, duration);
  appendBig(elst.payload, wide ? 8 : 4, 0);  // media time: from the first sample
  appendBig(elst.payload, 4, 0x00010000);    // normal rate
  Box edts;
  edts.type = fourcc("edts");
  edts.container = true;
  edts.children.push_back(std::move(elst));
  return edts;
}

// Rounds to the nearest tick and turns negative times into 0. The product is formed in floating
// point, so it cannot overflow an integer: 1001/30000 s at 1000 ticks per second is 33.37 and
// gives 33.
std::uint64_t toTimescale(MediaTime t, std::uint64_t timescale) {
  const long double value = static_cast<long double>(t.value) * timescale / t.timescale;
  return value <= 0 ? 0 : static_cast<std::uint64_t>(std::llround(value));
}

// The media header states how long the track's media is presented, as the
// tool timed the packets it wrote (`presented`, in the media's time scale;
// 0 keeps the muxer's figure), and, `withinEdits`, no more than the edit
// list shows. FFmpeg 5.1's muxer stated the presented length itself; 9.0's
// states the sum of the sample durations, which counts the decode order's
// head start and the last sample's whole duration (and a short last sound
// frame as short); readers that add the media's length to where an empty
// edit starts it then take the track to end past the movie's end. Stated
// by the tool, the length is the same whichever muxer wrote the file.
void stateMediaLength(Box& trak, std::uint64_t presented, std::uint64_t movieTimescale,
                      bool withinEdits) {
  Box* mdia = trak.child(fourcc("mdia"));
  Box* mdhd = mdia ? mdia->child(fourcc("mdhd")) : nullptr;
  std::uint64_t mediaDuration = 0, mediaTimescale = 0;
  if (mdhd == nullptr || !readField(*mdhd, durationField(*mdhd), mediaDuration) ||
      !readField(*mdhd, timescaleField(*mdhd), mediaTimescale) || mediaTimescale == 0 ||
      mediaDuration == 0) {
    return;  // an empty track states nothing
  }
  std::uint64_t media = presented > 0 ? presented : mediaDuration;
  EditList list{};
  if (withinEdits && movieTimescale > 0 && editList(trak, list)) {
    const std::uint64_t shown = list.shown();
    if (shown > 0 && shown <= static_cast<std::uint64_t>(INT64_MAX)) {
      const std::uint64_t edited = toTimescale(
          MediaTime::make(
              static_cast<std::int64_t>(shown),
              static_cast<std::int32_t>(std::min<std::uint64_t>(movieTimescale, INT32_MAX))),
          mediaTimescale);
      if (edited > 0) media = std::min(media, edited);
    }
  }
  writeField(*mdhd, durationField(*mdhd), media);
}

// Ends each track's presentation at its wanted time and returns the track's
// resulting duration in the movie's time scale.
std::uint64_t endTrack(Box& trak, MediaTime end, std::uint64_t movieTimescale) {
  Box* tkhd = trak.child(fourcc("tkhd"));
  std::uint64_t current = 0;
  // Without a readable track header the track counts as 0 towards the movie's duration; without a
  // numeric end it keeps the duration it has.
  if (tkhd == nullptr || !readField(*tkhd, durationField(*tkhd), current)) return 0;
  if (!end.isNumeric()) return current;
  const std::uint64_t wanted = std::max<std::uint64_t>(toTimescale(end, movieTimescale), 1);

  EditList list{};
  if (editList(trak, list)) {
    const std::uint64_t total = list.total();
    if (list.count > 0 && total > wanted) {
      const std::uint64_t last = list.duration(list.count - 1);
      const std::uint64_t excess = total - wanted;
      // Only the last edit is changed, and it keeps at least one tick. With edits of 500 and 2000
      // and 2100 wanted, the excess is 400 and the last edit becomes 1600. The new value is
      // smaller than the old one, so it fits the same field width.
      list.setDuration(list.count - 1, last > excess ? last - excess : 1);
    }
    current = list.total();
  } else {
    // The muxer leaves the edit list out when the media starts at time 0;
    // one is needed to end the track early.
    Box* mdia = trak.child(fourcc("mdia"));
    Box* mdhd = mdia ? mdia->child(fourcc("mdhd")) : nullptr;
    std::uint64_t mediaDuration = 0, mediaTimescale = 0;
    if (mdhd == nullptr || !readField(*mdhd, durationField(*mdhd), mediaDuration) ||
        !readField(*mdhd, timescaleField(*mdhd), mediaTimescale) || mediaTimescale == 0) {
      return current;
    }
    // Media durations count in the track's own time scale, so they are converted before comparing.
    // At 48000 per second, 96256 becomes 2005 movie ticks of 1/1000 s; with 2000 wanted, an edit
    // list of 2000 is added.
    const std::uint64_t media =
        toTimescale(MediaTime::make(static_cast<std::int64_t>(mediaDuration),
                                    static_cast<std::int32_t>(mediaTimescale)),
                    movieTimescale);
    if (media <= wanted) return current;
    auto at = std::find_if(trak.children.begin(), trak.children.end(),
                           [](const Box& b) { return b.type == fourcc("tkhd"); });
    trak.children.insert(at + 1, makeEditList(wanted));
    // The insertion may have moved the track's child boxes in memory, so the earlier tkhd pointer
    // can no longer be used.
    tkhd = trak.child(fourcc("tkhd"));
    current = wanted;
  }
  writeField(*tkhd, durationField(*tkhd), current);
  return current;
}

// Every chunk offset table of the movie.
std::vector<Box*> chunkOffsetTables(Box& moov) {
  // The pointers refer into the tree and last only until a child list on the way to them changes.
  // shiftChunkOffsets alters just the type and payload of the tables.
  std::vector<Box*> tables;
  for (auto& trak : moov.children) {
    if (trak.type != fourcc("trak")) continue;
    Box* mdia = trak.child(fourcc("mdia"));
    Box* minf = mdia ? mdia->child(fourcc("minf")) : nullptr;
    Box* stbl = minf ? minf->child(fourcc("stbl")) : nullptr;
    if (stbl == nullptr) continue;
    for (auto& table : stbl->children) {
      if (table.type == fourcc("stco") || table.type == fourcc("co64")) tables.push_back(&table);
    }
  }
  return tables;
}

// Moves every chunk offset by `shift`, widening 32-bit tables that would
// overflow. Returns false when a table is malformed.
bool shiftChunkOffsets(Box& moov, std::uint64_t shift) {
  // Tables are changed one after another, so a false return can leave earlier ones already
  // shifted. finishMovie therefore passes a copy.
  for (Box* table : chunkOffsetTables(moov)) {
    Bytes& p = table->payload;
    if (p.size() < 8) return false;
    const std::size_t count = static_cast<std::size_t>(readBig(p.data() + 4, 4));
    const int width = table->type == fourcc("co64") ? 8 : 4;
    if (p.size() < 8 + count * static_cast<std::size_t>(width)) return false;
    // All offsets are read out first, because the table is then rewritten in the same payload with
    // entries that may be wider.
    std::vector<std::uint64_t> offsets(count);
    bool wide = width == 8;
    for (std::size_t i = 0; i < count; ++i) {
      offsets[i] = readBig(p.data() + 8 + i * static_cast<std::size_t>(width), width) + shift;
      // One offset beyond 32 bits widens the whole table: 0xfffffff0 + 0x100 is 0x1000000f0, which
      // needs co64. A table that is already co64 stays so, which means a table never shrinks here.
      if (offsets[i] > 0xffffffffu) wide = true;
    }
    const int newWidth = wide ? 8 : 4;
    table->type = wide ? fourcc("co64") : fourcc("stco");
    p.resize(8 + count * static_cast<std::size_t>(newWidth));
    for (std::size_t i = 0; i < count; ++i) {
      writeBig(p.data() + 8 + i * static_cast<std::size_t>(newWidth), newWidth, offsets[i]);
    }
  }
  return true;
}

// Whatever goes wrong here, the output could not be written as it should.
Error failure(std::string reason) {
  return {ErrorKind::writeFailed, std::move(reason)};
}

// Reads errno, so it has to be called before another library call can change it.
Error systemError() {
  return failure(std::strerror(errno));
}

Status readAt(int fd, std::uint8_t* data, std::size_t size, off_t offset) {
  const int code = files::readAllAt(fd, data, size, static_cast<std::uint64_t>(offset));
  if (code == 0) return done();
  // kEndOfFile is not a system error number, so it gets its own text instead of going through
  // strerror.
  return failure(code == files::kEndOfFile ? "the written movie is shorter than expected"
                                           : std::strerror(code));
}

Status writeAt(int fd, const std::uint8_t* data, std::size_t size, off_t offset) {
  const int code = files::writeAllAt(fd, data, size, static_cast<std::uint64_t>(offset));
  if (code == 0) return done();
  return failure(std::strerror(code));
}

struct TopLevelBox {
  std::uint32_t type;
  // Where the box's header starts in the file; size counts the header too.
  std::uint64_t offset;
  std::uint64_t size;
};

// Walks from header to header, so on success the boxes cover the file without gaps. An empty file
// gives an empty list.
Result<std::vector<TopLevelBox>> listTopLevel(int fd, std::uint64_t fileSize) {
  std::vector<TopLevelBox> boxes;
  std::uint64_t offset = 0;
  while (offset < fileSize) {
    std::uint8_t header[16];
    // A last box shorter than 16 bytes is still valid, so only what the file holds is read.
    const std::size_t available =
        static_cast<std::size_t>(std::min<std::uint64_t>(16, fileSize - offset));
    if (available < 8) return failure("the written movie ends inside a box header");
    CORVANA_CHECK(readAt(fd, header, available, static_cast<off_t>(offset)));
    std::uint64_t size = readBig(header, 4);
    // A 32-bit size of 1 means that the real size follows the type as 64 bits, and 0 means that
    // the box runs to the end of the file.
    if (size == 1) {
      if (available < 16) return failure("the written movie ends inside a box header");
      size = readBig(header + 8, 8);
    } else if (size == 0) {
      size = fileSize - offset;
    }
    // A size below 8 could not even hold the header, and 0 would keep the loop in place. Comparing
    // with the bytes left avoids adding a huge size to offset, which could wrap.
    if (size < 8 || size > fileSize - offset) {
      return failure("the written movie has a box that does not fit the file");
    }
    boxes.push_back({static_cast<std::uint32_t>(readBig(header + 4, 4)), offset, size});
    offset += size;
  }
  return boxes;
}

// Moves [from, to) of the file `by` bytes later, last block first so that no
// byte is overwritten before it has been read.
Status shiftLater(int fd, std::uint64_t from, std::uint64_t to, std::uint64_t by) {
  constexpr std::uint64_t kBlock = 8 << 20;
  // Never empty, even for an empty range, in which case the loop does not run.
  Bytes buffer(static_cast<std::size_t>(std::min(kBlock, std::max<std::uint64_t>(to - from, 1))));
  std::uint64_t end = to;
  while (end > from) {
    const std::uint64_t length = std::min<std::uint64_t>(buffer.size(), end - from);
    const std::uint64_t start = end - length;
    CORVANA_CHECK(
        readAt(fd, buffer.data(), static_cast<std::size_t>(length), static_cast<off_t>(start)));
    // The target can overlap only this block, which is in the buffer, and bytes after it, which
    // have already moved. A 20 MiB range goes as its last 8 MiB, the 8 MiB before that and then
    // the first 4 MiB.
    CORVANA_CHECK(writeAt(fd, buffer.data(), static_cast<std::size_t>(length),
                          static_cast<off_t>(start + by)));
    end = start;
  }
  return done();
}

}  // namespace

void setUserDataStrings(mp4::Box& moov,
                        const std::vector<std::pair<std::string, std::string>>& entries) {
  if (entries.empty()) return;
  Box* udta = moov.child(fourcc("udta"));
  if (udta == nullptr) {
    Box box;
    box.type = fourcc("udta");
    box.container = true;
    moov.children.push_back(std::move(box));
    udta = &moov.children.back();
  }
  for (const auto& [code, text] : entries) {
    // readBig takes four bytes from the code, so a code of another length is skipped.
    if (code.size() != 4) continue;
    const auto type =
        static_cast<std::uint32_t>(readBig(reinterpret_cast<const std::uint8_t*>(code.data()), 4));
    // Runs for each entry, so when the list repeats a code the last one wins.
    std::erase_if(udta->children, [type](const Box& b) { return b.type == type; });
    Box entry;
    entry.type = type;
    // The length field has 16 bits, so longer text is cut at 65535 bytes. A text of 3 bytes is
    // stored as 00 03 15 c7 and then the text.
    const std::size_t length = std::min<std::size_t>(text.size(), 0xffff);
    appendBig(entry.payload, 2, length);
    appendBig(entry.payload, 2, 0x15c7);  // packed ISO 639-2 "eng", as cameras write it
    entry.payload.insert(entry.payload.end(), text.begin(),
                         text.begin() + static_cast<std::ptrdiff_t>(length));
    udta->children.push_back(std::move(entry));
  }
}

namespace {

// The movie box of a file as the muxer wrote it, and where the file's top
// level boxes lie.
struct WrittenMovie {
  std::vector<TopLevelBox> top;
  Box moov;
};

Result<WrittenMovie> readWrittenMovie(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return systemError();
  CORVANA_TRY(top, listTopLevel(fd, static_cast<std::uint64_t>(info.st_size)));
  if (top.size() < 2 || top.front().type != fourcc("ftyp") || top.back().type != fourcc("moov") ||
      std::count_if(top.begin(), top.end(),
                    [](const TopLevelBox& b) { return b.type == fourcc("moov"); }) != 1) {
    return failure("the written movie is not laid out as expected");
  }
  Bytes bytes(static_cast<std::size_t>(top.back().size));
  CORVANA_CHECK(readAt(fd, bytes.data(), bytes.size(), static_cast<off_t>(top.back().offset)));
  std::vector<Box> parsed;
  if (!mp4::parseBoxes(bytes.data(), bytes.size(), parsed) || parsed.size() != 1) {
    return failure("the written movie's index cannot be read");
  }
  return WrittenMovie{std::move(top), std::move(parsed.front())};
}

}  // namespace

Result<std::vector<std::uint32_t>> writtenTrackIds(int fd) {
  CORVANA_TRY(written, readWrittenMovie(fd));
  std::vector<std::uint32_t> ids;
  for (const Box& trak : written.moov.children) {
    if (trak.type != fourcc("trak")) continue;
    const Box* tkhd = trak.child(fourcc("tkhd"));
    // The track ID follows the version, flags and two times (4 or 8 bytes each).
    const std::size_t at = tkhd != nullptr && isVersion1(*tkhd) ? 20 : 12;
    if (tkhd == nullptr || tkhd->payload.size() < at + 4) {
      return failure("the written movie has a track without a usable track header");
    }
    ids.push_back(static_cast<std::uint32_t>(readBig(tkhd->payload.data() + at, 4)));
  }
  return ids;
}

Status finishMovie(int fd, const MovieFinish& finish) {
  CORVANA_TRY(written, readWrittenMovie(fd));
  const std::vector<TopLevelBox>& top = written.top;
  const TopLevelBox oldMoov = top.back();
  Box moov = std::move(written.moov);

  Box* mvhd = moov.child(fourcc("mvhd"));
  std::uint64_t movieTimescale = 0;
  if (mvhd == nullptr || !readField(*mvhd, timescaleField(*mvhd), movieTimescale) ||
      movieTimescale == 0) {
    return failure("the written movie's index has no usable movie header");
  }
  std::uint64_t longest = 0;
  std::size_t trackNumber = 0;
  for (auto& trak : moov.children) {
    if (trak.type != fourcc("trak")) continue;
    const MediaTime end = trackNumber < finish.trackEnds.size() ? finish.trackEnds[trackNumber]
                                                                : MediaTime::invalid();
    longest = std::max(longest, endTrack(trak, end, movieTimescale));
    stateMediaLength(
        trak, trackNumber < finish.mediaLengths.size() ? finish.mediaLengths[trackNumber] : 0,
        movieTimescale, true);
    if (trackNumber < finish.sampleEntries.size() && finish.sampleEntries[trackNumber] != 0) {
      mp4::setSampleEntryType(trak, finish.sampleEntries[trackNumber]);
    }
    if (trackNumber < finish.configurationRecords.size()) {
      mp4::replaceConfigurationRecord(trak, finish.configurationRecords[trackNumber]);
    }
    ++trackNumber;
  }
  writeField(*mvhd, durationField(*mvhd), longest);
  setUserDataStrings(moov, finish.userData);

  const std::uint64_t dataStart = top.front().size;  // right after the file type box
  if (!finish.indexFirst) {
    Bytes out;
    mp4::serialize(moov, out);
    CORVANA_CHECK(writeAt(fd, out.data(), out.size(), static_cast<off_t>(oldMoov.offset)));
    if (ftruncate(fd, static_cast<off_t>(oldMoov.offset + out.size())) != 0) return systemError();
    return done();
  }

  // The media data moves later by the index's size; widening a chunk offset
  // table grows the index, so settle the size first.
  std::uint64_t shift = mp4::serializedSize(moov);
  for (;;) {
    Box trial = moov;
    if (!shiftChunkOffsets(trial, shift)) {
      return failure("the written movie's chunk offsets cannot be read");
    }
    const std::uint64_t size = mp4::serializedSize(trial);
    if (size == shift) {
      moov = std::move(trial);
      break;
    }
    shift = size;
  }
  Bytes out;
  mp4::serialize(moov, out);
  CORVANA_CHECK(shiftLater(fd, dataStart, oldMoov.offset, shift));
  CORVANA_CHECK(writeAt(fd, out.data(), out.size(), static_cast<off_t>(dataStart)));
  if (ftruncate(fd, static_cast<off_t>(oldMoov.offset + shift)) != 0) return systemError();
  return done();
}

Status stateMediaLengths(int fd, const std::vector<std::uint64_t>& lengths) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return systemError();
  CORVANA_TRY(top, listTopLevel(fd, static_cast<std::uint64_t>(info.st_size)));
  const auto at = std::find_if(top.begin(), top.end(),
                               [](const TopLevelBox& b) { return b.type == fourcc("moov"); });
  if (at == top.end() || std::count_if(top.begin(), top.end(), [](const TopLevelBox& b) {
                           return b.type == fourcc("moov");
                         }) != 1) {
    return failure("the written movie is not laid out as expected");
  }
  Bytes bytes(static_cast<std::size_t>(at->size));
  CORVANA_CHECK(readAt(fd, bytes.data(), bytes.size(), static_cast<off_t>(at->offset)));
  std::vector<Box> parsed;
  if (!mp4::parseBoxes(bytes.data(), bytes.size(), parsed) || parsed.size() != 1) {
    return failure("the written movie's index cannot be read");
  }
  Box& moov = parsed.front();
  const Box* mvhd = moov.child(fourcc("mvhd"));
  std::uint64_t movieTimescale = 0;
  if (mvhd == nullptr || !readField(*mvhd, timescaleField(*mvhd), movieTimescale)) {
    return failure("the written movie's index has no usable movie header");
  }
  std::size_t trackNumber = 0;
  for (auto& trak : moov.children) {
    if (trak.type != fourcc("trak")) continue;
    stateMediaLength(trak, trackNumber < lengths.size() ? lengths[trackNumber] : 0, movieTimescale,
                     false);
    ++trackNumber;
  }
  Bytes out;
  mp4::serialize(moov, out);
  if (out.size() != bytes.size()) return failure("the written movie's index changed its size");
  return writeAt(fd, out.data(), out.size(), static_cast<off_t>(at->offset));
}

void PresentedLength::add(std::int64_t pts, std::int64_t dts, std::int64_t duration, int size) {
  if (size <= 0) return;
  // A packet without a presentation time is shown when it decodes.
  const std::int64_t shown = pts != AV_NOPTS_VALUE ? pts : dts;
  if (shown == AV_NOPTS_VALUE) return;
  if (!started_) {
    started_ = true;
    first_ = shown;
    end_ = shown;
  }
  const std::int64_t lasting = std::max<std::int64_t>(duration, 0);
  if (shown > 0 && lasting > std::numeric_limits<std::int64_t>::max() - shown) return;
  end_ = std::max(end_, shown + lasting);
}

std::uint64_t PresentedLength::length() const {
  // In unsigned arithmetic: the span of any two times fits.
  return started_ && end_ > first_
             ? static_cast<std::uint64_t>(end_) - static_cast<std::uint64_t>(first_)
             : 0;
}

}  // namespace corvana::media
