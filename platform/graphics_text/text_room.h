#pragma once
// Whether text can be drawn without the font system ending the process.

#include "platform/base/result.h"

namespace corvana::graphics {

// Pango starts threads of its own through GLib (one loads the font
// configuration, one per font pattern sorts the fonts), and GLib ends the
// process when a thread cannot start; fontconfig crashes when memory runs
// out while it reads its configuration. Neither can be made to fail
// instead, so text is laid out only while there is room for them: a thread
// starts, and the address space holds what a new thread's allocator arena,
// the font caches and the caption's own pictures take. Out of memory when
// not. Called just before each caption is laid out.
Status checkTextRoom();

}  // namespace corvana::graphics
