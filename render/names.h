#pragma once

#include <string>
#include <string_view>

namespace corvana::render {

// A name value ("transition", "aspect", "textPosition") as it is compared:
// fully Unicode lower-cased, not trimmed. Text that is not valid UTF-8 (which
// a decoded project never holds) has only its ASCII letters lower-cased.
std::string lowerCaseName(std::string_view name);

}  // namespace corvana::render
