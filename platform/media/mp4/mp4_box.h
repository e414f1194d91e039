#pragma once
// Internal to the platform layer: MPEG-4 boxes as a tree that can be read
// from bytes, edited and written back, with the big-endian fields they hold.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvana::media::mp4 {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t fourcc(const char (&code)[5]) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(code[3]));
}

std::uint64_t readBig(const std::uint8_t* p, int bytes);
void writeBig(std::uint8_t* p, int bytes, std::uint64_t value);
void appendBig(Bytes& out, int bytes, std::uint64_t value);

// A box: containers hold their children, every other box its payload bytes
// (a full box's version and flags included).
struct Box {
  std::uint32_t type = 0;
  Bytes payload;
  std::vector<Box> children;
  bool container = false;

  Box* child(std::uint32_t wanted);
  const Box* child(std::uint32_t wanted) const;
  // The box reached through a path of child types, or null.
  Box* find(std::initializer_list<std::uint32_t> path);
};

// Whether boxes of this type are parsed into children.
bool isContainer(std::uint32_t type);

Box leafBox(std::uint32_t type, Bytes payload);
Box containerBox(std::uint32_t type, std::vector<Box> children = {});

// Parses a run of boxes filling `size` bytes exactly; false when a box does
// not fit.
bool parseBoxes(const std::uint8_t* data, std::size_t size, std::vector<Box>& boxes);

// Appends the box with its header; sizes past 32 bits use the 64-bit form.
void serialize(const Box& box, Bytes& out);
std::uint64_t serializedSize(const Box& box);

// The 8-byte header of a box of `payloadSize` bytes, or the 16-byte form when
// the size does not fit 32 bits.
Bytes boxHeader(std::uint32_t type, std::uint64_t payloadSize);

// Sets the duration of a movie, track or media header (mvhd, tkhd, mdhd),
// turning a version 0 box into its 64-bit version 1 when the value needs it.
void setHeaderDuration(Box& header, std::uint64_t duration);

// The time scale of a movie or media header (mvhd, mdhd) in either version,
// or 0 when the box is too short to hold one.
std::uint64_t headerTimescale(const Box& header);

}  // namespace corvana::media::mp4
