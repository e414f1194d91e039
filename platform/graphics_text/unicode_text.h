#pragma once

#include <string>

namespace corvana::text {

// Full Unicode lower-casing of UTF-8 text ("ÉTÉ" -> "été"); invalid byte
// sequences are replaced by U+FFFD first.
std::string lowercased(const std::string& utf8);

// The text without white space at either end: Unicode space separators
// (category Zs) and U+0009, U+000A to U+000D, U+0085, U+2028, U+2029.
std::string trimmedWhiteSpace(const std::string& utf8);

}  // namespace corvana::text
