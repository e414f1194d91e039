#pragma once

#include <string>

namespace corvana::graphics {

// A font by family and style, as the font system resolves it; characters the
// family lacks are drawn with the system's fallback fonts.
struct Font {
  std::string family;
  bool bold = false;
  bool italic = false;
  double size = 12;  // points
};

// A font from its PostScript name ("Helvetica-Bold"): the part before the
// last hyphen is the family and the style words after it give the weight and
// slant. Font systems here look fonts up by family, and a PostScript name
// passed as a family resolves to the wrong face.
Font fontNamed(const std::string& postScriptName, double size);

}  // namespace corvana::graphics
