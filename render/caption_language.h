#pragma once

#include <string>
#include <string_view>

namespace corvana::render {

// The language a caption is drawn in, as a BCP 47 tag, guessed from the
// scripts of its text where that decides how characters look: "ja" when it
// holds kana, "ko" when it holds Hangul, "zh-cn" for other Han text (the same
// characters take Japanese, Korean or Chinese forms), and empty otherwise.
std::string captionLanguage(std::string_view text);

}  // namespace corvana::render
