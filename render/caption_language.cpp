#include "render/caption_language.h"

#include <glib.h>

namespace corvana::render {

std::string captionLanguage(std::string_view text) {
  bool kana = false, hangul = false, han = false;
  const char* p = text.data();
  const char* end = text.data() + text.size();
  while (p < end) {
    const gunichar c = g_utf8_get_char_validated(p, end - p);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      ++p;  // an invalid byte says nothing about the language
      continue;
    }
    switch (g_unichar_get_script(c)) {
      case G_UNICODE_SCRIPT_HIRAGANA:
      case G_UNICODE_SCRIPT_KATAKANA:
        kana = true;
        break;
      case G_UNICODE_SCRIPT_HANGUL:
        hangul = true;
        break;
      case G_UNICODE_SCRIPT_HAN:
        han = true;
        break;
      default:
        break;
    }
    p = g_utf8_next_char(p);
  }
  // Kana appear only in Japanese and Hangul only in Korean; Han alone is
  // most often Chinese.
  if (kana) return "ja";
  if (hangul) return "ko";
  if (han) return "zh-cn";
  return "";
}

}  // namespace corvana::render
