#include "platform/media/mp4/mp4_sample_entry.h"

#include <optional>
#include <utility>

namespace corvana::media::mp4 {
namespace {

// A sample entry's header and the 78 bytes every visual sample entry has
// before its child boxes.
constexpr std::uint64_t kVisualFields = 8 + 78;

bool isDolbyVisionRecord(std::uint32_t type) {
  return type == fourcc("dvcC") || type == fourcc("dvvC") || type == fourcc("dvwC");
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

// Where the entry's Dolby Vision record lies in the description's payload:
// its offset and length, or nothing. Box by box, as far as whole boxes go
// (QuickTime ends the list with a four-byte zero).
std::optional<std::pair<std::uint64_t, std::uint64_t>> recordPlace(const Box& stsd) {
  const std::optional<std::uint64_t> size = firstEntrySize(stsd);
  if (!size || *size < kVisualFields) return std::nullopt;
  const std::uint8_t* entry = stsd.payload.data() + 8;
  for (std::uint64_t at = kVisualFields; *size - at >= 8;) {
    const std::uint64_t length = readBig(entry + at, 4);
    if (length < 8 || length > *size - at) break;
    if (isDolbyVisionRecord(static_cast<std::uint32_t>(readBig(entry + at + 4, 4)))) {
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

}  // namespace

Bytes dolbyVisionRecordOf(const Box& trak) {
  const Box* stsd = sampleDescription(trak);
  if (stsd == nullptr) return {};
  const auto place = recordPlace(*stsd);
  if (!place) return {};
  const auto begin = stsd->payload.begin() + static_cast<std::ptrdiff_t>(place->first);
  return Bytes(begin, begin + static_cast<std::ptrdiff_t>(place->second));
}

void setSampleEntryType(Box& trak, std::uint32_t type) {
  Box* stsd = onlyEntryDescription(trak);
  if (stsd != nullptr) writeBig(stsd->payload.data() + 12, 4, type);
}

void replaceDolbyVisionRecord(Box& trak, const Bytes& record) {
  Box* stsd = onlyEntryDescription(trak);
  if (stsd == nullptr || record.size() < 8) return;
  const auto place = recordPlace(*stsd);
  if (!place) return;
  Bytes& payload = stsd->payload;
  const auto at = payload.begin() + static_cast<std::ptrdiff_t>(place->first);
  payload.erase(at, at + static_cast<std::ptrdiff_t>(place->second));
  payload.insert(payload.begin() + static_cast<std::ptrdiff_t>(place->first), record.begin(),
                 record.end());
  const std::uint64_t size = readBig(payload.data() + 8, 4) - place->second + record.size();
  writeBig(payload.data() + 8, 4, size);
}

}  // namespace corvana::media::mp4
