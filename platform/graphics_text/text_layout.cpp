/*
 * Builds a Pango layout from a text and its style, then measures it, draws it or lists the fonts
 * it resolves to. makeLayout is the common start: measuredSize and showFittingLines work on a
 * finished layout, while the font and glyph queries lay the text out unwrapped on a one-pixel
 * surface and draw nothing. Pango counts in integers of 1/PANGO_SCALE, so lengths are multiplied
 * on the way in and divided on the way out. The text's colour plays no part here; lines are drawn
 * with whatever source the cairo context has.
 */
#include "platform/graphics_text/text_layout.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <memory>

#include "platform/graphics_text/font_fallback.h"
#include "platform/graphics_text/pango_text.h"

namespace corvana::graphics {
namespace cairo {

Layout makeLayout(cairo_t* cr, const AttributedText& text, double width) {
  PangoContextHandle context(pango_cairo_create_context(cr));
  // A point is 1/72 inch, so at 72 dpi a font size of 12 means 12 user-space units, the same unit
  // as the width.
  pango_cairo_context_set_resolution(context.get(), 72);
  FontOptions options(cairo_font_options_create());
  // Hinting would fit outlines and advances to the pixel grid. With it off, and glyph positions
  // left unrounded below, line widths and breaks don't depend on that grid.
  cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_antialias(options.get(), CAIRO_ANTIALIAS_GRAY);
  pango_cairo_context_set_font_options(context.get(), options.get());
  pango_context_set_round_glyph_positions(context.get(), FALSE);
  // Without a tag the context keeps Pango's default language, which comes from the locale.
  if (!text.language.empty()) {
    pango_context_set_language(context.get(), pango_language_from_string(text.language.c_str()));
  }

  Layout layout(pango_layout_new(context.get()));
  FontDescription description(pango_font_description_new());
  const std::string families = familyWithFallbacks(text.font.family, text.language);
  pango_font_description_set_family(description.get(), families.c_str());
  pango_font_description_set_weight(description.get(),
                                    text.font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(description.get(),
                                   text.font.italic ? PANGO_STYLE_OBLIQUE : PANGO_STYLE_NORMAL);
  // At least one Pango unit: a zero size would mean the default size.
  const double size = std::clamp(text.font.size * PANGO_SCALE, 1.0, 1e8);
  // The size is in Pango units: 12.5 becomes 12800. The upper clamp keeps the rounded value within
  // gint.
  pango_font_description_set_size(description.get(), static_cast<gint>(std::lround(size)));
  pango_layout_set_font_description(layout.get(), description.get());

  switch (text.paragraph.alignment) {
    case TextAlignment::left:
      pango_layout_set_alignment(layout.get(), PANGO_ALIGN_LEFT);
      break;
    case TextAlignment::center:
      pango_layout_set_alignment(layout.get(), PANGO_ALIGN_CENTER);
      break;
    case TextAlignment::right:
      pango_layout_set_alignment(layout.get(), PANGO_ALIGN_RIGHT);
      break;
  }
  pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
  // Pango takes a width of -1 as "do not wrap", so a negative width is raised to 0, which wraps as
  // tightly as possible. The upper bound keeps the cast to int in range.
  const double units = std::clamp(width * PANGO_SCALE, 0.0, static_cast<double>(INT_MAX / 2));
  // Rounded down so that the wrapping width never exceeds the one asked for.
  pango_layout_set_width(layout.get(), static_cast<int>(std::floor(units)));
  pango_layout_set_text(layout.get(), text.text.c_str(), static_cast<int>(text.text.size()));
  return layout;
}

namespace {

// A line's logical width without the white space it ends in where it wraps,
// which Pango may keep on the line when several spaces meet the break.
int contentWidth(PangoLayout* layout, PangoLayoutLine* line) {
  PangoRectangle logical;
  pango_layout_line_get_extents(line, nullptr, &logical);
  const char* text = pango_layout_get_text(layout);
  // Line indices are byte offsets into the whole layout's text, not into the line.
  const char* begin = text + line->start_index;
  const char* end = begin + line->length;
  const char* contentEnd = end;
  // Steps back by whole UTF-8 characters. For "ab" and two spaces, contentEnd moves from byte 4 to
  // byte 2. Only the characters are looked at, so a paragraph's last line loses its trailing
  // spaces too.
  while (contentEnd > begin) {
    const char* previous = g_utf8_find_prev_char(begin, contentEnd);
    if (previous == nullptr || !g_unichar_isspace(g_utf8_get_char(previous))) break;
    contentEnd = previous;
  }
  // Nothing was trimmed, so Pango's own width holds; an empty line also leaves here.
  if (contentEnd == end) return logical.width;
  if (contentEnd == begin) return 0;
  int* ranges = nullptr;
  int count = 0;
  // Text of mixed direction can occupy several separate stretches of a line, given as pairs of
  // left and right x. The width runs from the leftmost to the rightmost; an offset common to all
  // pairs cancels in the subtraction.
  pango_layout_line_get_x_ranges(line, line->start_index, static_cast<int>(contentEnd - text),
                                 &ranges, &count);
  // The array is allocated by GLib and belongs to the caller; this frees it on both returns below.
  std::unique_ptr<int, GFreeDeleter> owned(ranges);
  if (count == 0) return logical.width;
  int left = ranges[0], right = ranges[1];
  for (int i = 1; i < count; ++i) {
    left = std::min(left, ranges[2 * i]);
    right = std::max(right, ranges[2 * i + 1]);
  }
  return std::min(logical.width, right - left);
}

}  // namespace

// The width is the widest line's trimmed width, since the layout's own extents may count trailing
// spaces. The height is the layout's full logical height.
Size measuredSize(PangoLayout* layout) {
  int widest = 0;
  for (GSList* l = pango_layout_get_lines_readonly(layout); l != nullptr; l = l->next) {
    widest = std::max(widest, contentWidth(layout, static_cast<PangoLayoutLine*>(l->data)));
  }
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  return {static_cast<double>(widest) / PANGO_SCALE,
          static_cast<double>(logical.height) / PANGO_SCALE};
}

void showFittingLines(cairo_t* cr, PangoLayout* layout, double height) {
  // A hair of tolerance so that a box made exactly as tall as its lines
  // keeps the last one despite rounding to Pango units.
  const double limit = height * PANGO_SCALE + 1;
  LayoutIter iter(pango_layout_get_iter(layout));
  do {
    PangoRectangle logical;
    pango_layout_iter_get_line_extents(iter.get(), nullptr, &logical);
    // Lines run from top to bottom, so the first that does not fit ends the drawing. With a height
    // of 40 and two lines of 20, the second ends at 40960, within the limit of 40961.
    if (logical.y + logical.height > limit) break;
    const int baseline = pango_layout_iter_get_baseline(iter.get());
    // Pango draws a line from the current point, taken as the left end of its baseline. The x
    // carries the alignment's offset, and both values are relative to the context's origin.
    cairo_move_to(cr, static_cast<double>(logical.x) / PANGO_SCALE,
                  static_cast<double>(baseline) / PANGO_SCALE);
    pango_cairo_show_layout_line(cr, pango_layout_iter_get_line_readonly(iter.get()));
  } while (pango_layout_iter_next_line(iter.get()));
}

}  // namespace cairo

namespace {

// The text on one line, however long, as the font system would draw it.
cairo::Layout unwrappedLayout(const AttributedText& text, cairo::Surface& surface,
                              cairo::Context& cr) {
  surface.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
  cr.reset(cairo_create(surface.get()));
  // cairo_create reports failure through the status rather than a null pointer, and a failed
  // surface shows up here as well. Callers must handle the null layout.
  if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  auto layout = cairo::makeLayout(cr.get(), text, -1);
  // makeLayout has raised the -1 to a width of 0, so wrapping is turned off here, after the call.
  pango_layout_set_width(layout.get(), -1);
  return layout;
}

// Descriptions of the fonts of the text's runs, in order of first use, each
// given as `describe` makes it.
std::vector<std::string> fontsUsed(
    const AttributedText& text, const std::function<std::string(PangoFontDescription*)>& describe) {
  std::vector<std::string> fonts;
  cairo::Surface surface;
  cairo::Context cr;
  auto layout = unwrappedLayout(text, surface, cr);
  if (!layout) return fonts;
  cairo::LayoutIter iter(pango_layout_get_iter(layout.get()));
  do {
    PangoLayoutRun* run = pango_layout_iter_get_run_readonly(iter.get());
    // Pango gives a null run at the end of each line. In a do-while loop, continue still evaluates
    // the condition, so the iterator moves on.
    if (run == nullptr || run->item->analysis.font == nullptr) continue;
    // A fresh description owned by this loop, which is why `describe` may change it.
    cairo::FontDescription description(pango_font_describe(run->item->analysis.font));
    const std::string font = describe(description.get());
    if (!font.empty() && std::find(fonts.begin(), fonts.end(), font) == fonts.end()) {
      fonts.push_back(font);
    }
  } while (pango_layout_iter_next_run(iter.get()));
  return fonts;
}

}  // namespace

std::vector<std::string> fontFamiliesUsed(const AttributedText& text) {
  return fontsUsed(text, [](PangoFontDescription* description) {
    // The family name belongs to the description, so it is copied into a string before that is
    // freed.
    const char* family = pango_font_description_get_family(description);
    return std::string(family != nullptr ? family : "");
  });
}

std::vector<std::string> fontFacesUsed(const AttributedText& text) {
  return fontsUsed(text, [](PangoFontDescription* description) {
    // Without the size, one face used at two sizes gives the same string and is listed once.
    pango_font_description_unset_fields(description, PANGO_FONT_MASK_SIZE);
    cairo::GString face(pango_font_description_to_string(description));
    return std::string(face ? face.get() : "");
  });
}

int missingGlyphCount(const AttributedText& text) {
  cairo::Surface surface;
  cairo::Context cr;
  auto layout = unwrappedLayout(text, surface, cr);
  // A layout that could not be made also counts as 0.
  return layout ? pango_layout_get_unknown_glyphs_count(layout.get()) : 0;
}

}  // namespace corvana::graphics
