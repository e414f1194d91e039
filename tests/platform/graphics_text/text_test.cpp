#include <gtest/gtest.h>

#include <algorithm>

#include "platform/graphics/blur.h"
#include "platform/graphics_text/bitmap_context.h"
#include "platform/graphics_text/font.h"
#include "platform/graphics_text/text_layout.h"

namespace corvana {
namespace {

bool uses(const std::vector<std::string>& families, const std::string& family) {
  return std::find(families.begin(), families.end(), family) != families.end();
}

graphics::AttributedText captionText(const std::string& text) {
  graphics::AttributedText t;
  t.text = text;
  t.font = graphics::fontNamed("Helvetica-Bold", 50);
  return t;
}

TEST(TextTest, PostScriptNamesBecomeFamilyAndStyle) {
  const auto bold = graphics::fontNamed("Helvetica-Bold", 12);
  EXPECT_EQ(bold.family, "Helvetica");
  EXPECT_TRUE(bold.bold);
  EXPECT_FALSE(bold.italic);
  const auto boldOblique = graphics::fontNamed("Helvetica-BoldOblique", 12);
  EXPECT_TRUE(boldOblique.bold);
  EXPECT_TRUE(boldOblique.italic);
  EXPECT_EQ(graphics::fontNamed("Helvetica", 12).family, "Helvetica");
  EXPECT_FALSE(graphics::fontNamed("Helvetica", 12).bold);
}

TEST(TextTest, CaptionFontIsNimbusSansWithFallbacksForOtherScripts) {
  EXPECT_EQ(graphics::fontFamiliesUsed(captionText("Hello, world")),
            std::vector<std::string>{"Nimbus Sans"});
  EXPECT_TRUE(uses(graphics::fontFamiliesUsed(captionText("مرحبا")), "DejaVu Sans"));
  EXPECT_TRUE(uses(graphics::fontFamiliesUsed(captionText("Hi 😀")), "Noto Color Emoji"));
}

// One sample per writing system that captions are written in, with the face
// that draws it: a bold sans face wherever one is installed.
TEST(TextTest, EveryWritingSystemHasABoldSansFaceAndNoMissingGlyphs) {
  struct Case {
    const char* text;
    const char* language;
    const char* face;
  } cases[] = {
      {"中文字幕，简体", "zh-cn", "Noto Sans CJK SC Bold"},
      {"中文字幕，繁體", "zh-tw", "Noto Sans CJK TC Bold"},
      {"日本語の字幕です", "ja", "Noto Sans CJK JP Bold"},
      {"한국어 자막", "ko", "Noto Sans CJK KR Bold"},
      {"हिन्दी उपशीर्षक", "", "Noto Sans Devanagari Bold"},
      {"বাংলা", "", "Noto Sans Bengali Bold"},
      {"ਪੰਜਾਬੀ", "", "Noto Sans Gurmukhi Bold"},
      {"ગુજરાતી", "", "Noto Sans Gujarati Bold"},
      {"ଓଡ଼ିଆ", "", "Noto Sans Oriya Bold"},
      {"தமிழ்", "", "Noto Sans Tamil Bold"},
      {"తెలుగు", "", "Noto Sans Telugu Bold"},
      {"ಕನ್ನಡ", "", "Noto Sans Kannada Bold"},
      {"മലയാളം", "", "Noto Sans Malayalam Bold"},
      {"සිංහල", "", "Noto Sans Sinhala Bold"},
      {"ภาษาไทย", "", "Noto Sans Thai Bold"},
      {"ខ្មែរ", "", "Noto Sans Khmer Bold"},
      {"မြန်မာ", "", "Noto Sans Myanmar Bold"},
      {"አማርኛ", "", "Noto Sans Ethiopic Bold"},
      {"مرحبا بالعالم", "", "DejaVu Sans Bold"},
      {"שלום עולם", "", "DejaVu Sans Bold"},
      {"Հայերեն", "", "DejaVu Sans Bold"},
      {"ქართული", "", "DejaVu Sans Bold"},
      {"Ελληνικά Русский", "", "Nimbus Sans Bold"},
  };
  for (const auto& c : cases) {
    auto text = captionText(c.text);
    text.language = c.language;
    EXPECT_EQ(graphics::missingGlyphCount(text), 0) << c.text;
    EXPECT_EQ(graphics::fontFacesUsed(text), std::vector<std::string>{c.face}) << c.text;
  }
  // One line of many scripts: Latin stays Nimbus Sans, each other script
  // takes its own face, and nothing is a box.
  auto mixed = captionText("Hello 世界 नमस्ते สวัสดี مرحبا שלום Բարեւ 😀");
  mixed.language = "zh-cn";
  EXPECT_EQ(graphics::missingGlyphCount(mixed), 0);
  const auto families = graphics::fontFamiliesUsed(mixed);
  ASSERT_FALSE(families.empty());
  EXPECT_EQ(families.front(), "Nimbus Sans");
  for (const char* family : {"Noto Sans CJK SC", "Noto Sans Devanagari", "Noto Sans Thai",
                             "DejaVu Sans", "Noto Color Emoji"}) {
    EXPECT_TRUE(uses(families, family)) << family;
  }
  // A private-use character is in no font: the count sees it.
  EXPECT_EQ(graphics::missingGlyphCount(captionText("\uE000\uE000 A")), 2);
}

TEST(TextTest, MeasuresTheWidestLineWithoutTheSpacesWhereItWraps) {
  auto context = graphics::BitmapContext::create(10, 10);
  ASSERT_TRUE(context);
  context->scale(2, 2);  // measurements stay in points whatever the scale
  auto measure = [&](const std::string& text, double width) {
    return context->suggestTextSize(captionText(text), width);
  };
  const auto word = measure("WWWW", 1000);
  const auto two = measure("WWWW WWWW", 1000);
  EXPECT_GT(word.width, 150);  // 72 dpi: a 50-point W is about 47 points wide
  EXPECT_LT(word.width, 240);
  EXPECT_GT(two.width, 2 * word.width);
  const double narrow = word.width + 20;
  for (const char* text : {"WWWW WWWW", "WWWW  WWWW", "WWWW\nWWWW"}) {
    const auto wrapped = measure(text, narrow);
    EXPECT_NEAR(wrapped.width, word.width, 0.01) << text;
    EXPECT_NEAR(wrapped.height, 2 * word.height, 0.01) << text;
  }
  // Inside a word only when the word alone is too wide.
  const double half = word.width / 2 + 10;
  const auto broken = measure("WWWW", half);
  EXPECT_LE(broken.width, half);
  EXPECT_GE(broken.height, 2 * word.height);
}

TEST(BlurTest, SoftensAnEdgeSymmetricallyOverThreeSigma) {
  // Columns 20 and up covered: a straight vertical edge.
  const int size = 40;
  std::vector<std::uint8_t> mask(size * size, 0);
  for (int y = 0; y < size; ++y) {
    for (int x = 20; x < size; ++x) mask[y * size + x] = 255;
  }
  graphics::gaussianBlur(mask, size, size, 3);
  auto at = [&](int x) { return static_cast<int>(mask[20 * size + x]); };
  for (int d = 0; d < 8; ++d) EXPECT_NEAR(at(20 + d) + at(19 - d), 255, 1) << d;
  EXPECT_NEAR(at(19), 111, 2);  // erf: 0.5 - 0.066 of full coverage
  EXPECT_GT(at(12), 0);         // spread over several pixels...
  EXPECT_LT(at(12), 5);
  EXPECT_EQ(at(10), 0);  // ...but not past three sigma
  EXPECT_EQ(at(30), 255);
  // Every row of the edge alike, away from the mask's top and bottom borders.
  for (int y = 10; y < 30; ++y) EXPECT_EQ(mask[y * size + 19], at(19)) << y;
}

}  // namespace
}  // namespace corvana
