#include "platform/graphics_text/text_room.h"

#include <glib.h>

#include <cstddef>

#include "platform/base/memory_room.h"

namespace corvana::graphics {
namespace {

// Measured on Debian 12 (Pango 1.50, fontconfig 2.14) with every caption
// font installed: the font system's first use grows the address space by
// 140 MB at its peak (the loading thread's stack and allocator arena, which
// glibc maps twice as large as it keeps, and the mapped font caches), each
// later thread by up to 75 MB. A caption's pictures take a few megabytes.
constexpr std::size_t kTextRoom = std::size_t{160} << 20;

gpointer doNothing(gpointer) {
  return nullptr;
}

// Through GLib itself, as Pango's threads start, but with the failure
// given back rather than ending the process.
bool threadStarts() {
  GError* error = nullptr;
  GThread* thread = g_thread_try_new("text room", doNothing, nullptr, &error);
  if (thread == nullptr) {
    g_clear_error(&error);
    return false;
  }
  g_thread_join(thread);
  return true;
}

}  // namespace

Status checkTextRoom() {
  if (!base::addressSpaceHolds(kTextRoom) || !threadStarts()) return outOfMemory();
  return done();
}

}  // namespace corvana::graphics
