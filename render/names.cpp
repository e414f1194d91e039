/*
 * Lower-cases a name through GLib when it is valid UTF-8, and byte by byte for ASCII letters
 * otherwise.
 */
#include "render/names.h"

#include <glib.h>

#include <memory>

namespace corvana::render {

std::string lowerCaseName(std::string_view name) {
  const auto length = static_cast<gssize>(name.size());
  // A NUL inside the name also fails this check, so the C string returned below is not cut short.
  if (g_utf8_validate(name.data(), length, nullptr)) {
    const std::unique_ptr<gchar, decltype(&g_free)> lowered(g_utf8_strdown(name.data(), length),
                                                            &g_free);
    if (lowered) return lowered.get();
  }
  std::string result(name);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

}  // namespace corvana::render
