#pragma once

#include <string>
#include <string_view>

namespace corvana::fuzz {

// Ends the process with a report when an invariant does not hold, so that
// libFuzzer records the input as a crash.
void require(bool holds, std::string_view what);

// True when `text` is well-formed UTF-8.
bool isUtf8(std::string_view text);

}  // namespace corvana::fuzz
