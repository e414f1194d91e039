#include "render/caption_text.h"

#include <glib.h>

namespace corvana::render {
namespace {

bool isTrimmedSpace(gunichar c) {
  if (c == 0x09 || (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029) {
    return true;
  }
  return g_unichar_type(c) == G_UNICODE_SPACE_SEPARATOR;
}

// Length of the white-space character that starts at `at`, or 0 when the
// bytes there are something else or not valid UTF-8.
std::size_t spaceLengthAt(std::string_view text, std::size_t at) {
  const char* p = text.data() + at;
  const auto length = static_cast<std::size_t>(g_utf8_skip[static_cast<guchar>(*p)]);
  if (length > text.size() - at) return 0;
  const gunichar c = g_utf8_get_char_validated(p, static_cast<gssize>(length));
  if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) return 0;
  return isTrimmedSpace(c) ? length : 0;
}

}  // namespace

std::string trimCaptionText(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t length = spaceLengthAt(text, begin);
    if (length == 0) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Back over continuation bytes to the lead byte of the last character.
    std::size_t lead = end - 1;
    while (lead > begin && end - lead < 4 &&
           (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) {
      --lead;
    }
    if (spaceLengthAt(text, lead) != end - lead) break;
    end = lead;
  }
  return std::string(text.substr(begin, end - begin));
}

std::string captionText(const ClipSpec& clip) {
  return clip.text ? trimCaptionText(*clip.text) : std::string();
}

}  // namespace corvana::render
