/*
 * Each deleter calls the release function that matches its library type, and the unique_ptr
 * aliases below bind the two together. A handle takes over one reference or allocation and gives
 * it up when destroyed or reset; an empty handle releases nothing.
 */
#pragma once
// Internal to the text drawing: the Cairo, Pango and GLib headers and owning
// handles for their objects, so that no code frees one by hand.

#include <cairo.h>
#include <glib-object.h>
#include <pango/pangocairo.h>

#include <memory>

namespace corvana::graphics::cairo {

// Drops one reference. A Cairo context holds its own reference to its target, so the surface
// outlives this handle while a context still uses it.
struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};
struct FontOptionsDeleter {
  void operator()(cairo_font_options_t* o) const { cairo_font_options_destroy(o); }
};
// Only for pointers whose reference the caller owns; wrapping a borrowed object would release a
// reference that belongs to someone else.
struct GObjectDeleter {
  void operator()(gpointer o) const { g_object_unref(o); }
};
struct FontDescriptionDeleter {
  void operator()(PangoFontDescription* d) const { pango_font_description_free(d); }
};
struct LayoutIterDeleter {
  void operator()(PangoLayoutIter* i) const { pango_layout_iter_free(i); }
};
struct GFreeDeleter {
  void operator()(gpointer p) const { g_free(p); }
};

using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using Context = std::unique_ptr<cairo_t, ContextDeleter>;
using FontOptions = std::unique_ptr<cairo_font_options_t, FontOptionsDeleter>;
using PangoContextHandle = std::unique_ptr<PangoContext, GObjectDeleter>;
using Layout = std::unique_ptr<PangoLayout, GObjectDeleter>;
using Font = std::unique_ptr<PangoFont, GObjectDeleter>;
using FontDescription = std::unique_ptr<PangoFontDescription, FontDescriptionDeleter>;
using LayoutIter = std::unique_ptr<PangoLayoutIter, LayoutIterDeleter>;
using GString = std::unique_ptr<gchar, GFreeDeleter>;

}  // namespace corvana::graphics::cairo
