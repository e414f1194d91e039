#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/run_tool.h"

namespace corvana::testing {

// Types of the file's top-level boxes, in file order.
inline std::vector<std::string> topLevelBoxes(const std::string& file) {
  const std::string bytes = readFile(file);
  std::vector<std::string> types;
  std::size_t offset = 0;
  while (offset + 8 <= bytes.size()) {
    std::uint64_t size = 0;
    for (int i = 0; i < 4; ++i) size = (size << 8) | static_cast<unsigned char>(bytes[offset + i]);
    if (size == 1 && offset + 16 <= bytes.size()) {
      size = 0;
      for (int i = 8; i < 16; ++i)
        size = (size << 8) | static_cast<unsigned char>(bytes[offset + i]);
    }
    types.push_back(bytes.substr(offset + 4, 4));
    // A size of 0 means the box runs to the end of the file; stopping here also keeps the loop
    // from standing still.
    if (size < 8) break;
    offset += size;
  }
  return types;
}

// The length a movie or media header states, in seconds, found by the
// path of box types from the top level (a "trak" step takes the `track`-th
// track); -1 when there is none.
inline double headerSeconds(const std::string& file, std::initializer_list<const char*> path,
                            int track = 0) {
  const std::string bytes = readFile(file);
  const auto big = [&](std::size_t at, int count) {
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i)
      value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
  };
  std::size_t offset = 0, end = bytes.size();
  for (const char* wanted : path) {
    bool found = false;
    int skip = std::string(wanted) == "trak" ? track : 0;
    while (offset + 8 <= end) {
      const std::uint64_t size = big(offset, 4);
      if (size < 8 || size > end - offset) return -1;
      if (bytes.compare(offset + 4, 4, wanted) == 0 && skip-- == 0) {
        end = offset + size;
        offset += 8;
        found = true;
        break;
      }
      offset += size;
    }
    if (!found) return -1;
  }
  // Version and flags, two times, then the time scale and the duration.
  const bool wide = offset < end && bytes[offset] == 1;
  const std::size_t scaleAt = offset + (wide ? 20 : 12);
  if (scaleAt + 4 + (wide ? 8 : 4) > end) return -1;
  const std::uint64_t scale = big(scaleAt, 4);
  return scale == 0 ? -1 : static_cast<double>(big(scaleAt + 4, wide ? 8 : 4)) / scale;
}

// The length the file's movie header (moov/mvhd) states, in seconds; -1
// when there is none. What ffprobe prints as the format's duration is this
// on some FFmpeg versions and a length worked out from the tracks on others.
inline double movieHeaderSeconds(const std::string& file) {
  return headerSeconds(file, {"moov", "mvhd"});
}

// The length the `track`-th track's media header (mdhd) states, in seconds.
inline double mediaHeaderSeconds(const std::string& file, int track) {
  return headerSeconds(file, {"moov", "trak", "mdia", "mdhd"}, track);
}

}  // namespace corvana::testing
