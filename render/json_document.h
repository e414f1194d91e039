#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string_view>

#include "platform/base/result.h"

namespace corvana::render {

// Arrays and objects nested deeper than this are refused: no project needs
// more than a handful of levels, and a bound keeps hostile files cheap.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Parses one strict JSON text (RFC 8259, UTF-8 with an optional byte-order
// mark, no comments, nothing after the value). A member name that occurs more
// than once in an object keeps no value of its own: it holds the discarded
// value, so that whoever reads that member can refuse it while members nobody
// reads stay harmless. A number beyond the double range is an error. On
// failure the error describes what is wrong and where.
Result<nlohmann::json> parseJsonDocument(std::string_view text);

}  // namespace corvana::render
