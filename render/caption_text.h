#pragma once

#include <string>
#include <string_view>

#include "render/decoded_project.h"

namespace corvana::render {

// `text` without the white space at both ends: Unicode space separators (Zs)
// and the controls U+0009 to U+000D, U+0085, U+2028 and U+2029. Bytes that
// are not valid UTF-8 count as text and stop the trimming.
std::string trimCaptionText(std::string_view text);

// The caption a clip shows: its trimmed text, empty when it has none.
std::string captionText(const ClipSpec& clip);

}  // namespace corvana::render
