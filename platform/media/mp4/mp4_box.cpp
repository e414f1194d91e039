/*
 * Reads MPEG-4 boxes into a tree, lets headers in it be edited and writes it back. parseBoxes
 * descends into the container types and keeps the payload of the others as raw bytes. Box sizes
 * are not stored in the tree but worked out from the contents on writing, so an edit may change a
 * payload's length without touching its parents.
 */
#include "platform/media/mp4/mp4_box.h"

#include <initializer_list>

namespace corvana::media::mp4 {

std::uint64_t readBig(const std::uint8_t* p, int bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value = (value << 8) | p[i];
  return value;
}

// Fills from the last byte backwards and drops the bits that do not fit: 0x12345 in 2 bytes gives
// 23 45.
void writeBig(std::uint8_t* p, int bytes, std::uint64_t value) {
  for (int i = bytes - 1; i >= 0; --i, value >>= 8) p[i] = static_cast<std::uint8_t>(value & 0xff);
}

void appendBig(Bytes& out, int bytes, std::uint64_t value) {
  out.resize(out.size() + static_cast<std::size_t>(bytes));
  writeBig(out.data() + out.size() - bytes, bytes, value);
}

Box* Box::child(std::uint32_t wanted) {
  for (auto& c : children) {
    if (c.type == wanted) return &c;
  }
  return nullptr;
}

const Box* Box::child(std::uint32_t wanted) const {
  for (const auto& c : children) {
    if (c.type == wanted) return &c;
  }
  return nullptr;
}

Box* Box::find(std::initializer_list<std::uint32_t> path) {
  Box* box = this;
  for (std::uint32_t type : path) {
    box = box->child(type);
    if (box == nullptr) return nullptr;
  }
  return box;
}

// Decides what is parsed into children. A type not listed here stays a leaf with its bytes
// unchanged, even if it holds boxes of its own, and `find` cannot look inside it.
bool isContainer(std::uint32_t type) {
  for (std::uint32_t t :
       {fourcc("moov"), fourcc("trak"), fourcc("edts"), fourcc("mdia"), fourcc("minf"),
        fourcc("stbl"), fourcc("udta"), fourcc("mvex"), fourcc("moof"), fourcc("traf")}) {
    if (t == type) return true;
  }
  return false;
}

Box leafBox(std::uint32_t type, Bytes payload) {
  Box box;
  box.type = type;
  box.payload = std::move(payload);
  return box;
}

Box containerBox(std::uint32_t type, std::vector<Box> children) {
  Box box;
  box.type = type;
  box.container = true;
  box.children = std::move(children);
  return box;
}

// Appends to `boxes`, and on false leaves there the boxes read before the bad one, so the caller
// must not take them as the whole. The size field counts the header too: 16 means 8 bytes of
// payload. A size of 1 means that a 64-bit size follows the type, and 0 that the box runs to the
// end of the data.
bool parseBoxes(const std::uint8_t* data, std::size_t size, std::vector<Box>& boxes) {
  std::size_t offset = 0;
  while (offset < size) {
    if (size - offset < 8) return false;
    std::uint64_t length = readBig(data + offset, 4);
    std::size_t header = 8;
    if (length == 1) {
      if (size - offset < 16) return false;
      length = readBig(data + offset + 8, 8);
      header = 16;
    } else if (length == 0) {
      length = size - offset;
    }
    // A length below the header's would make the body size wrap around, and one past the remaining
    // data would read beyond the buffer.
    if (length < header || length > size - offset) return false;
    Box box;
    box.type = static_cast<std::uint32_t>(readBig(data + offset + 4, 4));
    box.container = isContainer(box.type);
    const std::uint8_t* body = data + offset + header;
    const std::size_t bodySize = static_cast<std::size_t>(length) - header;
    if (box.container) {
      if (!parseBoxes(body, bodySize, box.children)) return false;
    } else {
      box.payload.assign(body, body + bodySize);
    }
    boxes.push_back(std::move(box));
    offset += static_cast<std::size_t>(length);
  }
  return true;
}

namespace {

std::uint64_t payloadSize(const Box& box) {
  if (!box.container) return box.payload.size();
  std::uint64_t size = 0;
  for (const auto& c : box.children) size += serializedSize(c);
  return size;
}

}  // namespace

// `size` is the payload's alone. Up to 0xfffffff7 bytes the total fits the 32-bit field; one byte
// more needs the 16-byte header. serializedSize must choose by the same limit, or parents would
// state wrong sizes.
Bytes boxHeader(std::uint32_t type, std::uint64_t size) {
  Bytes header;
  if (size + 8 <= 0xffffffffu) {
    appendBig(header, 4, size + 8);
    appendBig(header, 4, type);
  } else {
    appendBig(header, 4, 1);
    appendBig(header, 4, type);
    appendBig(header, 8, size + 16);
  }
  return header;
}

std::uint64_t serializedSize(const Box& box) {
  const std::uint64_t size = payloadSize(box);
  return size + (size + 8 <= 0xffffffffu ? 8 : 16);
}

void serialize(const Box& box, Bytes& out) {
  const Bytes header = boxHeader(box.type, payloadSize(box));
  out.insert(out.end(), header.begin(), header.end());
  if (box.container) {
    for (const auto& c : box.children) serialize(c, out);
  } else {
    out.insert(out.end(), box.payload.begin(), box.payload.end());
  }
}

// In version 0 the duration lies at byte 16, or at 20 in a track header, where the track ID and a
// reserved field come before it. Version 1 adds 4 bytes to each of the two times before it, giving
// 24 and 28. Widening makes the payload 12 bytes longer, so offsets to data behind the box may
// need to move.
void setHeaderDuration(Box& box, std::uint64_t duration) {
  Bytes& p = box.payload;
  const bool trackHeader = box.type == fourcc("tkhd");
  if (p.empty()) return;
  if (p[0] == 0 && duration > 0xffffffffu && p.size() >= 24) {
    // Version 1 widens the creation and modification times and the duration.
    Bytes wide;
    appendBig(wide, 1, 1);
    wide.insert(wide.end(), p.begin() + 1, p.begin() + 4);
    appendBig(wide, 8, readBig(p.data() + 4, 4));
    appendBig(wide, 8, readBig(p.data() + 8, 4));
    wide.insert(wide.end(), p.begin() + 12, p.begin() + (trackHeader ? 20 : 16));
    // Only makes room; the duration itself is written at the end, at the offset for the new
    // version.
    appendBig(wide, 8, 0);
    wide.insert(wide.end(), p.begin() + (trackHeader ? 24 : 20), p.end());
    p = std::move(wide);
  }
  const bool version1 = p[0] == 1;
  const std::size_t at = version1 ? (trackHeader ? 28 : 24) : (trackHeader ? 20 : 16);
  const int width = version1 ? 8 : 4;
  if (p.size() < at + static_cast<std::size_t>(width)) return;
  writeBig(p.data() + at, width, duration);
}

// Fits the movie and media headers, whose timescale follows the two times: 4 + 2 * 4 = 12, or 4 +
// 2 * 8 = 20 in version 1. A track header has its ID there instead. A payload that is too short
// gives 0, so check before dividing.
std::uint64_t headerTimescale(const Box& header) {
  const Bytes& p = header.payload;
  const std::size_t at = !p.empty() && p[0] == 1 ? 20 : 12;
  return p.size() >= at + 4 ? readBig(p.data() + at, 4) : 0;
}

}  // namespace corvana::media::mp4
