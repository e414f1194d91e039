#include "platform/graphics_text/text_room.h"

#include <glib.h>

#include <cstddef>

#include "platform/base/memory_room.h"

namespace corvana::graphics {
namespace {

// Measured on Debian 12 (Pango 1.50, fontconfig 2.14) with every caption
// font installed: the first caption's layout grows the address space by
// 220 MB at its peak (the loading thread's stack and allocator arena, which
// glibc maps twice as large as it keeps, the mapped font caches, then the
// sorting thread's stack and arena); 160 MB of room still let a sorting
// thread fail. A caption's pictures take a few megabytes.
constexpr std::size_t kTextRoom = std::size_t{256} << 20;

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
