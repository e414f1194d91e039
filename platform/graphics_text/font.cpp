/*
 * Derives a Font from the text of its name alone, using case-sensitive substring tests and no font
 * lookup.
 */
#include "platform/graphics_text/font.h"

namespace corvana::graphics {

Font fontNamed(const std::string& postScriptName, double size) {
  Font font;
  font.size = size;
  const auto hyphen = postScriptName.rfind('-');
  // A leading hyphen would leave the family empty, so the whole name is kept, neither bold nor
  // italic.
  if (hyphen == std::string::npos || hyphen == 0) {
    font.family = postScriptName;
    return font;
  }
  font.family = postScriptName.substr(0, hyphen);
  const std::string style = postScriptName.substr(hyphen + 1);
  // Parts of words match too, so "SemiBold" counts as bold.
  font.bold = style.find("Bold") != std::string::npos || style.find("Black") != std::string::npos ||
              style.find("Heavy") != std::string::npos;
  font.italic =
      style.find("Oblique") != std::string::npos || style.find("Italic") != std::string::npos;
  return font;
}

}  // namespace corvana::graphics
