#include "platform/media/mp4/mp4_sample_entry.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "platform/media/ffmpeg/ffmpeg.h"

namespace corvana::media::mp4 {
namespace {

// A sample entry's header and the 78 bytes every visual sample entry has
// before its child boxes.
constexpr std::uint64_t kVisualFields = 8 + 78;

bool isDolbyVisionRecord(std::uint32_t type) {
  return type == fourcc("dvcC") || type == fourcc("dvvC") || type == fourcc("dvwC");
}

bool isConfigurationRecord(std::uint32_t type) {
  return type == fourcc("avcC") || type == fourcc("hvcC") || type == fourcc("av1C");
}

const Box* sampleDescription(const Box& trak) {
  const Box* mdia = trak.child(fourcc("mdia"));
  const Box* minf = mdia != nullptr ? mdia->child(fourcc("minf")) : nullptr;
  const Box* stbl = minf != nullptr ? minf->child(fourcc("stbl")) : nullptr;
  return stbl != nullptr ? stbl->child(fourcc("stsd")) : nullptr;
}

// The size of the first entry of a sample description (after its version,
// flags and entry count), when it lies whole inside it.
std::optional<std::uint64_t> firstEntrySize(const Box& stsd) {
  if (stsd.payload.size() < 16) return std::nullopt;
  const std::uint64_t size = readBig(stsd.payload.data() + 8, 4);
  if (size < 8 || size > stsd.payload.size() - 8) return std::nullopt;
  return size;
}

// Where the entry's first child box of a type `wanted` accepts lies in the
// description's payload: its offset and length, or nothing. Box by box, as
// far as whole boxes go (QuickTime ends the list with a four-byte zero).
std::optional<std::pair<std::uint64_t, std::uint64_t>> childPlace(const Box& stsd,
                                                                  bool (*wanted)(std::uint32_t)) {
  const std::optional<std::uint64_t> size = firstEntrySize(stsd);
  if (!size || *size < kVisualFields) return std::nullopt;
  const std::uint8_t* entry = stsd.payload.data() + 8;
  for (std::uint64_t at = kVisualFields; *size - at >= 8;) {
    const std::uint64_t length = readBig(entry + at, 4);
    if (length < 8 || length > *size - at) break;
    if (wanted(static_cast<std::uint32_t>(readBig(entry + at + 4, 4)))) {
      return std::make_pair(8 + at, length);
    }
    at += length;
  }
  return std::nullopt;
}

Box* onlyEntryDescription(Box& trak) {
  Box* stsd = trak.find({fourcc("mdia"), fourcc("minf"), fourcc("stbl"), fourcc("stsd")});
  if (stsd == nullptr || stsd->payload.size() < 16 || readBig(stsd->payload.data() + 4, 4) != 1) {
    return nullptr;
  }
  const std::optional<std::uint64_t> size = firstEntrySize(*stsd);
  return size && *size + 8 == stsd->payload.size() ? stsd : nullptr;
}

Bytes childOf(const Box& trak, bool (*wanted)(std::uint32_t)) {
  const Box* stsd = sampleDescription(trak);
  if (stsd == nullptr) return {};
  const auto place = childPlace(*stsd, wanted);
  if (!place) return {};
  const auto begin = stsd->payload.begin() + static_cast<std::ptrdiff_t>(place->first);
  return Bytes(begin, begin + static_cast<std::ptrdiff_t>(place->second));
}

// Puts `box` in place of the only entry's first child that `wanted` accepts.
void replaceChild(Box& trak, const Bytes& box, bool (*wanted)(std::uint32_t)) {
  Box* stsd = onlyEntryDescription(trak);
  if (stsd == nullptr || box.size() < 8) return;
  const auto place = childPlace(*stsd, wanted);
  if (!place) return;
  Bytes& payload = stsd->payload;
  const auto at = payload.begin() + static_cast<std::ptrdiff_t>(place->first);
  payload.erase(at, at + static_cast<std::ptrdiff_t>(place->second));
  payload.insert(payload.begin() + static_cast<std::ptrdiff_t>(place->first), box.begin(),
                 box.end());
  const std::uint64_t size = readBig(payload.data() + 8, 4) - place->second + box.size();
  writeBig(payload.data() + 8, 4, size);
}

// Whether `data` is one whole HEVC decoder configuration record: its fixed
// fields, then arrays of length-prefixed NAL units that end where it ends.
// A demuxer may keep more than the record in a stream's set-up (the layers
// of a multi-layer stream), which is not the record's to carry.
bool isWholeHevcRecord(const std::uint8_t* data, std::size_t size) {
  if (size < 23 || data[0] != 1) return false;
  std::size_t at = 23;
  for (unsigned arrays = data[22]; arrays > 0; --arrays) {
    if (size - at < 3) return false;
    unsigned units = (data[at + 1] << 8) | data[at + 2];
    at += 3;
    for (; units > 0; --units) {
      if (size - at < 2) return false;
      const std::size_t length = (std::size_t{data[at]} << 8) | data[at + 1];
      at += 2;
      if (size - at < length) return false;
      at += length;
    }
  }
  return at == size;
}

}  // namespace

Bytes dolbyVisionRecordOf(const Box& trak) {
  return childOf(trak, isDolbyVisionRecord);
}

Bytes configurationRecordOf(const Box& trak) {
  return childOf(trak, isConfigurationRecord);
}

Bytes configurationRecordOf(const AVCodecParameters& parameters) {
  const std::uint8_t* data = parameters.extradata;
  const auto size = static_cast<std::size_t>(std::max(parameters.extradata_size, 0));
  if (data == nullptr) return {};
  std::uint32_t type = 0;
  switch (parameters.codec_id) {
    case AV_CODEC_ID_H264:  // version 1, then profile, compatibility, level
      if (size >= 7 && data[0] == 1) type = fourcc("avcC");
      break;
    case AV_CODEC_ID_HEVC:
      if (isWholeHevcRecord(data, size)) type = fourcc("hvcC");
      break;
    case AV_CODEC_ID_AV1:  // marker and version 1
      if (size >= 4 && data[0] == 0x81) type = fourcc("av1C");
      break;
    default:
      break;
  }
  if (type == 0) return {};
  Bytes box = boxHeader(type, size);
  box.insert(box.end(), data, data + size);
  return box;
}

void setSampleEntryType(Box& trak, std::uint32_t type) {
  Box* stsd = onlyEntryDescription(trak);
  if (stsd != nullptr) writeBig(stsd->payload.data() + 12, 4, type);
}

void replaceDolbyVisionRecord(Box& trak, const Bytes& record) {
  replaceChild(trak, record, isDolbyVisionRecord);
}

void replaceConfigurationRecord(Box& trak, const Bytes& record) {
  if (record.size() < 8) return;
  const auto type = static_cast<std::uint32_t>(readBig(record.data() + 4, 4));
  const Box* stsd = onlyEntryDescription(trak);
  if (stsd == nullptr) return;
  // Only where the muxer wrote a record of the same kind.
  const auto place = childPlace(*stsd, isConfigurationRecord);
  if (!place || readBig(stsd->payload.data() + place->first + 4, 4) != type) return;
  replaceChild(trak, record, isConfigurationRecord);
}

}  // namespace corvana::media::mp4
