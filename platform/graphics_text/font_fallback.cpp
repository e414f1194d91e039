#include "platform/graphics_text/font_fallback.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace corvana::graphics {
namespace {

// Bold sans faces by writing system, after DejaVu Sans and the CJK face.
// Left to itself the font system picks a serif face for some scripts
// (Gujarati, Kannada, Sinhala) and the Japanese face for all CJK text.
constexpr std::string_view kSansFallbacks[] = {
    "Noto Sans Devanagari",
    "Noto Sans Bengali",
    "Noto Sans Gurmukhi",
    "Noto Sans Gujarati",
    "Noto Sans Oriya",
    "Noto Sans Tamil",
    "Noto Sans Telugu",
    "Noto Sans Kannada",
    "Noto Sans Malayalam",
    "Noto Sans Sinhala",
    "Noto Sans Thai",
    "Noto Sans Lao",
    "Noto Sans Khmer",
    "Noto Sans Myanmar",
    "Noto Sans Ethiopic",
    "Noto Sans Arabic",
    "Noto Sans Hebrew",
    "Noto Sans Armenian",
    "Noto Sans Georgian",
    "Noto Sans Thaana",
    "Noto Sans Cherokee",
    "Noto Sans Canadian Aboriginal",
    "Noto Sans Javanese",
    "Noto Sans Balinese",
    "Noto Sans Sundanese",
    "Noto Sans Tai Tham",
    "Noto Sans Ol Chiki",
    "Noto Sans Adlam",
    "Noto Sans Meetei Mayek",
    "Noto Sans Lisu",
    "Noto Sans Cham",
    "Noto Sans Kayah Li",
    "Noto Sans Hanifi Rohingya",
    "Noto Sans Bamum",
    "Noto Sans",
};

std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool startsWith(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0 &&
         (text.size() == prefix.size() || text[prefix.size()] == '-' || text[prefix.size()] == '_');
}

// Every Noto Sans CJK face covers all of Han, kana and Hangul; each draws
// them in the forms of its own region.
std::string_view cjkFamily(const std::string& language) {
  const std::string tag = lowerCase(language);
  if (startsWith(tag, "ja")) return "Noto Sans CJK JP";
  if (startsWith(tag, "ko")) return "Noto Sans CJK KR";
  if (startsWith(tag, "zh-hk") || startsWith(tag, "zh-mo")) return "Noto Sans CJK HK";
  if (startsWith(tag, "zh-tw") || startsWith(tag, "zh-hant")) return "Noto Sans CJK TC";
  return "Noto Sans CJK SC";
}

}  // namespace

std::string familyWithFallbacks(const std::string& family, const std::string& language) {
  // DejaVu Sans first: as the font system's default sans it has drawn Greek,
  // Cyrillic, Arabic, Hebrew, Armenian and Georgian all along.
  std::string list = family;
  list += ",DejaVu Sans,";
  list += cjkFamily(language);
  for (std::string_view fallback : kSansFallbacks) {
    list += ',';
    list += fallback;
  }
  return list;
}

}  // namespace corvana::graphics
