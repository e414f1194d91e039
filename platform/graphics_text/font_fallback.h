#pragma once

#include <string>

namespace corvana::graphics {

// `family` followed by the families that draw the characters it lacks, as a
// comma-separated list for the font system: bold sans faces for each
// writing system, the CJK face of `language` (a BCP 47 tag; Japanese, Korean
// and traditional Chinese forms of the same character differ). Fonts not
// installed are skipped by the font system, whose own fallback follows the
// list (colour emoji, scripts without a sans face).
std::string familyWithFallbacks(const std::string& family, const std::string& language);

}  // namespace corvana::graphics
