/*
 * Compares the results of the text helpers and the mask blur with literal expectations. Font names
 * are split into family and style, sample captions are asked which font families they draw with,
 * strings are trimmed and lowercased, and a straight edge is blurred and read back pixel by pixel.
 * The tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/graphics/blur.h"
#include "platform/graphics_text/font.h"
#include "platform/graphics_text/text_layout.h"
#include "platform/graphics_text/unicode_text.h"

namespace corvana {
namespace {

// Tests membership only, so a fallback case still passes when other families are listed beside the
// expected one.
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
  // Comparing the whole list also proves that plain Latin text brings in no fallback family.
  EXPECT_EQ(graphics::fontFamiliesUsed(captionText("Hello, world")),
            std::vector<std::string>{"Nimbus Sans"});
  EXPECT_TRUE(uses(graphics::fontFamiliesUsed(captionText("مرحبا")), "DejaVu Sans"));
  EXPECT_TRUE(uses(graphics::fontFamiliesUsed(captionText("Hi 😀")), "Noto Color Emoji"));
}

TEST(TextTest, TrimsUnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"  hello \n", "hello"},
      {"\t\r\v\f a b \u00a0", "a b"},
      {"\u3000\u2028\u2029\u0085\u2003x\u202f\u205f\u1680", "x"},
      {" \n ", ""},
      {"\u200bx\u200b", "\u200bx\u200b"},  // zero-width space is not white space
      {"\xff ", "\xff"},                   // a broken byte is text
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(text::trimmedWhiteSpace(c.in), c.out) << c.in;
}

TEST(TextTest, LowerCasesAllOfUnicode) {
  EXPECT_EQ(text::lowercased("Top"), "top");
  EXPECT_EQ(text::lowercased("CENTER"), "center");
  EXPECT_EQ(text::lowercased("ÉTÉ ΣΟΦΙΑ"), "été σοφια");
  EXPECT_EQ(text::lowercased(" Top"), " top");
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
  // The edge lies between columns 19 and 20, so 20 + d and 19 - d are equally far from it and
  // their values must add up to 255, give or take rounding.
  for (int d = 0; d < 8; ++d) EXPECT_NEAR(at(20 + d) + at(19 - d), 255, 1) << d;
  EXPECT_NEAR(at(19), 111, 2);  // erf: 0.5 - 0.066 of full coverage
  // Column 12's centre is 7.5 pixels from the edge, 2.5 sigma: about 0.6 % of 255, or 1.6.
  EXPECT_GT(at(12), 0);         // spread over several pixels...
  EXPECT_LT(at(12), 5);
  // Column 10's centre is 9.5 pixels from the edge, beyond 3 * 3 = 9.
  EXPECT_EQ(at(10), 0);  // ...but not past three sigma
  EXPECT_EQ(at(30), 255);
  // Every row of the edge alike, away from the mask's top and bottom borders.
  for (int y = 10; y < 30; ++y) EXPECT_EQ(mask[y * size + 19], at(19)) << y;
}

}  // namespace
}  // namespace corvana
