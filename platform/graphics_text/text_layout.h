#pragma once

#include <string>
#include <vector>

#include "platform/graphics/bitmap.h"
#include "platform/graphics_text/font.h"

namespace corvana::graphics {

enum class TextAlignment { left, center, right };

// Lines break at word boundaries, and inside a word only when the word alone
// is wider than the line.
struct ParagraphStyle {
  TextAlignment alignment = TextAlignment::left;
};

// A text with one font, colour and paragraph style over all of it.
struct AttributedText {
  std::string text;  // UTF-8
  Font font;
  Color color{1, 1, 1, 1};
  ParagraphStyle paragraph;
  // BCP 47 tag ("ja") for the forms of characters that differ by language
  // and the faces that stand in for the font; empty when not known.
  std::string language;
};

// The families of the fonts that the text is actually drawn with, in order of
// first use: the requested family's resolution and any fallback fonts.
std::vector<std::string> fontFamiliesUsed(const AttributedText& text);

// The faces the text is drawn with ("Noto Sans Devanagari Bold"), in order of
// first use.
std::vector<std::string> fontFacesUsed(const AttributedText& text);

// How many characters of the text no installed font has: each is drawn as a
// box with its code in hexadecimal.
int missingGlyphCount(const AttributedText& text);

}  // namespace corvana::graphics
