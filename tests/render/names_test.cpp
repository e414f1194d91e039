#include "render/names.h"

#include <gtest/gtest.h>

#include "render/caption_text.h"

namespace corvana::render {
namespace {

struct TextCase {
  std::string input;
  std::string expected;
};

TEST(NamesTest, LowerCasesFullUnicodeWithoutTrimming) {
  const TextCase cases[] = {
      {"DISSOLVE", "dissolve"},
      {"Fade", "fade"},
      {" Fade", " fade"},
      {"16:9 ", "16:9 "},
      {"ÉCRAN ÀÖ", "écran àö"},
      {"ΣΟΦΊΑ", "σοφία"},
      {"\u212A", "k"},        // Kelvin sign
      {"\u0130", "i\u0307"},  // capital I with dot: full lower-casing grows it
      {"", ""},
      {"AB\xff", "ab\xff"},  // not UTF-8: only ASCII letters change
      {std::string("A\0B", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(lowerCaseName(c.input), c.expected) << c.input;
}

TEST(CaptionTextTest, TrimsUnicodeWhiteSpaceAtBothEnds) {
  const TextCase cases[] = {
      {"  See you soon\n", "See you soon"},
      {"   ", ""},
      {"", ""},
      {"a  b", "a  b"},
      {"\t\n\v\f\r x \r\n", "x"},
      {"\u00A0\u1680\u2000\u200A\u202F\u205F\u3000x\u0085\u2028\u2029", "x"},
      {"\u200Bx\u200B", "\u200Bx\u200B"},  // zero-width space is no space separator
      {"\u180Ex", "\u180Ex"},              // nor is the Mongolian vowel separator
      {"\u2003Day one\u2003", "Day one"},
      {"\xff ", "\xff"},          // invalid bytes are text
      {" \xe2\x80", "\xe2\x80"},  // so is a cut-off sequence
      {std::string(" \0 ", 3), std::string("\0", 1)},
  };
  for (const auto& c : cases) EXPECT_EQ(trimCaptionText(c.input), c.expected) << c.input;
}

TEST(CaptionTextTest, AClipWithoutTextHasAnEmptyCaption) {
  ClipSpec clip;
  EXPECT_EQ(captionText(clip), "");
  clip.text = " \n";
  EXPECT_EQ(captionText(clip), "");
  clip.text = " Hi ";
  EXPECT_EQ(captionText(clip), "Hi");
}

}  // namespace
}  // namespace corvana::render
