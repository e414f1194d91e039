#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvana::commands {

// A numeric operand by strtod's rules in the "C" locale, whatever the
// process locale: signs, decimals with exponents, hexadecimal floats, inf and
// nan. Absent when the text is empty, starts with white space, or has
// anything left over. Magnitudes beyond the double range give the infinity
// or zero that the conversion produces.
std::optional<double> parseNumber(std::string_view text);

}  // namespace corvana::commands
