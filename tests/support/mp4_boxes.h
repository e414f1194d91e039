/*
 * Walks an MP4 file from box to box by the big-endian size at the start of each, so tests can
 * check which boxes it has and in what order.
 */
#pragma once

#include <cstdint>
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

}  // namespace corvana::testing
