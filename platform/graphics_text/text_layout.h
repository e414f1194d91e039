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
};

// The families of the fonts that the text is actually drawn with, in order of
// first use: the requested family's resolution and any fallback fonts.
std::vector<std::string> fontFamiliesUsed(const AttributedText& text);

}  // namespace corvana::graphics
