#include "render/overlay/caption_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace corvana {
namespace {

using graphics::RgbaImage;
using render::makeTextImage;

RgbaImage caption(const std::string& text, double fontSize, double width, double height,
                  bool plate) {
  auto image = makeTextImage(text, fontSize, width, height, plate);
  EXPECT_TRUE(image.has_value()) << text;
  return image.value_or(RgbaImage{});
}

// Glyphs are white, shadow and plate black: a pixel with a bright red
// component belongs to the glyphs.
bool isInk(const std::uint8_t* p) {
  return p[0] > 127;
}

struct Bounds {
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;  // inclusive
  bool empty() const { return right < 0; }
};

Bounds boundsWhere(const RgbaImage& image, const std::function<bool(const std::uint8_t*)>& test) {
  Bounds b;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      if (!test(image.pixel(x, y))) continue;
      b.left = std::min(b.left, x);
      b.right = std::max(b.right, x);
      b.top = std::min(b.top, y);
      b.bottom = std::max(b.bottom, y);
    }
  }
  return b;
}

// Runs of consecutive indexes for which `has` is true.
std::vector<std::pair<int, int>> runs(int count, const std::function<bool(int)>& has) {
  std::vector<std::pair<int, int>> result;
  for (int i = 0; i < count; ++i) {
    if (!has(i)) continue;
    if (!result.empty() && result.back().second == i - 1) {
      result.back().second = i;
    } else {
      result.push_back({i, i});
    }
  }
  return result;
}

std::vector<std::pair<int, int>> inkRows(const RgbaImage& image) {
  return runs(image.height, [&](int y) {
    for (int x = 0; x < image.width; ++x) {
      if (isInk(image.pixel(x, y))) return true;
    }
    return false;
  });
}

TEST(CaptionImageTest, IsTwicePointSizeTruncatedAndAbsentBelowOnePixel) {
  struct Case {
    double width, height;
    int pw, ph;  // 0: absent
  } cases[] = {
      {900, 130, 1800, 260}, {0.5, 10, 1, 20}, {0.4, 10, 0, 0},       {10, 0.4, 0, 0},
      {0, 10, 0, 0},         {-5, 10, 0, 0},   {10.3, 20.26, 20, 40}, {std::nan(""), 10, 0, 0},
      {1e12, 10, 0, 0},
  };
  for (const auto& c : cases) {
    const auto image = makeTextImage("Hi", 10, c.width, c.height, true);
    if (c.pw == 0) {
      EXPECT_FALSE(image) << c.width << "x" << c.height;
      continue;
    }
    ASSERT_TRUE(image) << c.width << "x" << c.height;
    EXPECT_EQ(image->width, c.pw);
    EXPECT_EQ(image->height, c.ph);
    EXPECT_EQ(image->pixels.size(), static_cast<std::size_t>(c.pw) * c.ph * 4);
  }
}

TEST(CaptionImageTest, PlateIsACentredHalfBlackBoxThatCastsNoShadow) {
  const double fontSize = 50;
  const auto image = caption("Hello there", fontSize, 900, 130, true);
  ASSERT_EQ(image.width, 1800);
  // The plate's 55 % black, alone or under glyphs and their shadow.
  const Bounds plate = boundsWhere(image, [](const std::uint8_t* p) { return p[3] >= 135; });
  ASSERT_FALSE(plate.empty());
  // Centred in both directions, narrower than the image (a short text).
  EXPECT_NEAR(plate.left, image.width - 1 - plate.right, 1);
  EXPECT_NEAR(plate.top, image.height - 1 - plate.bottom, 1);
  EXPECT_GT(plate.left, 100);
  // Below the last line there is 0.45 * fontSize of bare plate: black at 55 %.
  const int midX = (plate.left + plate.right) / 2;
  const int bareY = plate.bottom - static_cast<int>(0.2 * fontSize);
  for (int x : {plate.left + 40, midX, plate.right - 40}) {
    const std::uint8_t* p = image.pixel(x, bareY);
    EXPECT_NEAR(p[3], 0.55 * 255, 2) << x;
    EXPECT_EQ(p[0], 0);
  }
  // A blurred plate shadow would darken the rows just outside the plate
  // (past its antialiased edge row).
  for (int y = plate.bottom + 2; y < image.height; ++y) {
    EXPECT_EQ(image.pixel(midX, y)[3], 0) << y;
  }
  // The glyphs sit at the top of the box, inside it.
  const Bounds ink = boundsWhere(image, isInk);
  EXPECT_GE(ink.top, plate.top);
  EXPECT_LT(ink.bottom, bareY);
  EXPECT_GT(ink.left, plate.left + 0.3 * fontSize);
}

TEST(CaptionImageTest, WithoutPlateOnlyGlyphsAndTheirShadowAreDrawn) {
  const auto plain = caption("Hello there", 50, 900, 130, false);
  const auto plated = caption("Hello there", 50, 900, 130, true);
  const Bounds box = boundsWhere(plated, [](const std::uint8_t* p) { return p[3] >= 135; });
  const Bounds drawn = boundsWhere(plain, [](const std::uint8_t* p) { return p[3] != 0; });
  ASSERT_FALSE(drawn.empty());
  // The shadow's blur may reach a few pixels above the box's top edge, where
  // the first line starts; nothing else lies outside the box.
  EXPECT_GE(drawn.left, box.left);
  EXPECT_LE(drawn.right, box.right);
  EXPECT_GE(drawn.top, box.top - 10);
  EXPECT_LE(drawn.bottom, box.bottom);
  // The same glyphs in both.
  const Bounds inkPlain = boundsWhere(plain, isInk);
  const Bounds inkPlated = boundsWhere(plated, isInk);
  EXPECT_EQ(inkPlain.left, inkPlated.left);
  EXPECT_EQ(inkPlain.top, inkPlated.top);
  EXPECT_EQ(inkPlain.bottom, inkPlated.bottom);
}

TEST(CaptionImageTest, GlyphShadowFallsBelowTheGlyphsAndFadesOut) {
  const auto image = caption("H", 50, 200, 130, false);
  const Bounds ink = boundsWhere(image, isInk);
  ASSERT_FALSE(ink.empty());
  // Through the left stem of the H, under its flat foot.
  int stemX = ink.left + 3;
  std::vector<int> alphas;
  for (int y = ink.bottom + 2; y < std::min(image.height, ink.bottom + 16); ++y) {
    const std::uint8_t* p = image.pixel(stemX, y);
    EXPECT_EQ(p[0], 0) << "shadow is black, row " << y;
    alphas.push_back(p[3]);
  }
  ASSERT_GE(alphas.size(), 8u);
  EXPECT_LE(alphas[0], 0.75 * 255 + 1);
  EXPECT_GT(alphas[0], 0.3 * 255);
  // A soft edge: still there six rows on, fading steadily.
  for (std::size_t i = 0; i < 6; ++i) EXPECT_GT(alphas[i], 0) << i;
  for (std::size_t i = 1; i < alphas.size(); ++i) EXPECT_LE(alphas[i], alphas[i - 1]) << i;
  EXPECT_LT(alphas[6], alphas[0] / 2);
  // Offset downward: the shadow reaches further below the glyphs than above.
  int above = 0, below = 0;
  while (image.pixel(stemX, ink.top - 1 - above)[3] != 0) ++above;
  while (image.pixel(stemX, ink.bottom + 1 + below)[3] != 0) ++below;
  EXPECT_GE(below - above, 3);
}

TEST(CaptionImageTest, CapitalHeightMatchesTheFontSizeAtTwoPixelsPerPoint) {
  const auto image = caption("H", 100, 300, 260, false);
  const Bounds ink = boundsWhere(image, isInk);
  ASSERT_FALSE(ink.empty());
  const double expected = 2 * 0.72 * 100;
  EXPECT_NEAR(ink.bottom - ink.top + 1, expected, expected * 0.03);
}

TEST(CaptionImageTest, LinesThatDoNotFitTheHeightAreLeftOutWhole) {
  // Width for one word per line: three lines.
  const std::string text = "ONE TWO SIX";
  const auto tall = caption(text, 20, 60, 200, false);
  const auto lines = inkRows(tall);
  ASSERT_EQ(lines.size(), 3u);
  // Room for one and a half lines: the second line is left out, not cut.
  const double linePitch = (lines[1].first - lines[0].first) / 2.0;  // points
  const auto shallow = caption(text, 20, 60, 1.5 * linePitch, false);
  const auto shown = inkRows(shallow);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NEAR(shown[0].second - shown[0].first, lines[0].second - lines[0].first, 1);
  // Two and a half lines: two shown.
  EXPECT_EQ(inkRows(caption(text, 20, 60, 2.5 * linePitch, false)).size(), 2u);
}

TEST(CaptionImageTest, TwoCallsGiveIdenticalBytes) {
  const auto a = caption("Same text, same bytes ✓ 😀", 40, 500, 110, true);
  const auto b = caption("Same text, same bytes ✓ 😀", 40, 500, 110, true);
  EXPECT_TRUE(a == b);
}

TEST(CaptionImageTest, RightToLeftTextStartsAtTheRight) {
  // A one-letter word (alef) then a long word: read right to left, the
  // narrow word must be the rightmost.
  const auto image = caption("ا بببببب", 50, 600, 130, false);
  const auto words = runs(image.width, [&](int x) {
    for (int y = 0; y < image.height; ++y) {
      if (isInk(image.pixel(x, y))) return true;
    }
    return false;
  });
  ASSERT_GE(words.size(), 2u);
  const int rightmost = words.back().second - words.back().first;
  const int leftmost = words.front().second - words.front().first;
  EXPECT_LT(rightmost * 3, leftmost);
}

int inkPixels(const RgbaImage& image) {
  int count = 0;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) count += isInk(image.pixel(x, y)) ? 1 : 0;
  }
  return count;
}

std::string repeated(const std::string& text, int times) {
  std::string result;
  for (int i = 0; i < times; ++i) result += text;
  return result;
}

TEST(CaptionImageTest, CjkAndDevanagariShowTheirGlyphsNotMissingGlyphBoxes) {
  // U+E000 is for private use, in no font: as many of them as the caption
  // has characters show what it would look like drawn as boxes. A box is
  // an outline about half the height of a full glyph, whatever the
  // character; real glyphs reach from the top of the line to the bottom
  // and are far denser.
  struct Case {
    const char* text;
    int characters;
  } cases[] = {
      {"中文字幕", 4}, {"日本語です", 5}, {"한국어자막", 5}, {"हिन्दी", 6}, {"नमस्ते दुनिया", 13},
  };
  for (const auto& c : cases) {
    const auto real = caption(c.text, 50, 900, 130, false);
    const auto boxes = caption(repeated("\uE000", c.characters), 50, 900, 130, false);
    const Bounds a = boundsWhere(real, isInk), b = boundsWhere(boxes, isInk);
    ASSERT_FALSE(b.empty());
    ASSERT_FALSE(a.empty()) << c.text;
    EXPECT_GT(a.bottom - a.top, 1.5 * (b.bottom - b.top)) << c.text;
    EXPECT_GT(inkPixels(real), 1.4 * inkPixels(boxes)) << c.text;
  }
}

TEST(CaptionImageTest, EmojiAreDrawnInColour) {
  const auto image = caption("😀", 50, 200, 130, false);
  int colourful = 0;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const std::uint8_t* p = image.pixel(x, y);
      const int hi = std::max({p[0], p[1], p[2]}), lo = std::min({p[0], p[1], p[2]});
      if (p[3] > 200 && hi - lo > 100) ++colourful;
    }
  }
  EXPECT_GT(colourful, 500);
}

}  // namespace
}  // namespace corvana
