#include "commands/number_operand.h"

#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <cmath>

namespace corvana::commands {
namespace {

bool isLeadingSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

locale_t cLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", nullptr);
  return locale;
}

}  // namespace

std::optional<double> parseNumber(std::string_view text) {
  if (text.empty() || isLeadingSpace(text.front())) return std::nullopt;
  const std::string copy(text);  // strtod needs a terminated string
  char* end = nullptr;
  const locale_t locale = cLocale();
  const double value =
      locale != nullptr ? strtod_l(copy.c_str(), &end, locale) : strtod(copy.c_str(), &end);
  // An embedded NUL ends the conversion early and counts as a leftover.
  if (end == copy.c_str() || end != copy.c_str() + copy.size()) return std::nullopt;
  return value;
}

}  // namespace corvana::commands
