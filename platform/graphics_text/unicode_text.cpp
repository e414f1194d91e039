/*
 * Lower-cases and trims UTF-8 by code point. Lower-casing is left to GLib once the bytes are made
 * valid, while trimming decodes code points itself and returns the kept bytes unchanged.
 */
#include "platform/graphics_text/unicode_text.h"

#include <glib.h>

#include <memory>

namespace corvana::text {
namespace {

struct GFree {
  void operator()(gchar* p) const { g_free(p); }
};

bool isWhiteSpace(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The code point starting at `i`, with its byte length; none (length 0) for
// a malformed sequence, which then counts as text.
std::pair<char32_t, std::size_t> decodeAt(const std::string& s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t length = b0 < 0x80           ? 1
                       : (b0 >> 5) == 0x6  ? 2
                       : (b0 >> 4) == 0xE  ? 3
                       : (b0 >> 3) == 0x1E ? 4
                                           : 0;
  // The second test stops a sequence cut off by the end of the string from being read past it.
  if (length == 0 || i + length > s.size()) return {0, 0};
  // The mask keeps the lead byte's payload bits: for E3 80 80 it is 0x0F, leaving 3, and two
  // shifts by 6 give U+3000.
  char32_t c = length == 1 ? b0 : b0 & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {0, 0};
    c = (c << 6) | (b & 0x3F);
  }
  return {c, length};
}

}  // namespace

std::string lowercased(const std::string& utf8) {
  // g_utf8_strdown requires valid UTF-8, so the repair has to come first.
  std::unique_ptr<gchar, GFree> valid(
      g_utf8_make_valid(utf8.data(), static_cast<gssize>(utf8.size())));
  std::unique_ptr<gchar, GFree> lower(g_utf8_strdown(valid.get(), -1));
  return lower ? std::string(lower.get()) : std::string();
}

std::string trimmedWhiteSpace(const std::string& utf8) {
  std::size_t begin = 0;
  while (begin < utf8.size()) {
    const auto [c, length] = decodeAt(utf8, begin);
    if (length == 0 || !isWhiteSpace(c)) break;
    begin += length;
  }
  std::size_t end = utf8.size();
  // Stopping at `begin` makes a text of nothing but white space come out empty.
  while (end > begin) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(utf8[start]) & 0xC0) == 0x80) --start;
    const auto [c, length] = decodeAt(utf8, start);
    // The length check catches stray continuation bytes: in 61 20 80 the space at index 1 ends
    // before the 80, so trimming stops.
    if (length == 0 || start + length != end || !isWhiteSpace(c)) break;
    end = start;
  }
  return utf8.substr(begin, end - begin);
}

}  // namespace corvana::text
