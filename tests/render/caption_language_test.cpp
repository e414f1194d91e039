#include "render/caption_language.h"

#include <gtest/gtest.h>

namespace corvana {
namespace {

TEST(CaptionLanguageTest, KanaMeanJapaneseHangulKoreanOtherHanChinese) {
  struct Case {
    const char* text;
    const char* language;
  } cases[] = {
      {"Hello, world", ""},
      {"हिन्दी 😀", ""},
      {"", ""},
      {"中文字幕", "zh-cn"},
      {"東京", "zh-cn"},  // Han alone cannot tell Japanese from Chinese
      {"東京へ行く", "ja"},
      {"ラーメン 2 杯", "ja"},
      {"ｶﾀｶﾅ", "ja"},  // half-width katakana
      {"한국어 漢字", "ko"},
      {"日本語と한국어", "ja"},
      {"\xff\xfe 中文", "zh-cn"},  // invalid bytes are skipped
  };
  for (const auto& c : cases) EXPECT_EQ(render::captionLanguage(c.text), c.language) << c.text;
}

}  // namespace
}  // namespace corvana
