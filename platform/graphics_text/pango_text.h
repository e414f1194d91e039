#pragma once
// Internal to the text drawing: Pango layouts set up the one way that keeps
// measuring and drawing in agreement.

#include "platform/graphics/geometry.h"
#include "platform/graphics_text/cairo.h"
#include "platform/graphics_text/text_layout.h"

namespace corvana::graphics::cairo {

// A layout of `text` in lines at most `width` units wide, for drawing with the
// current transformation of `cr` (y growing downward, one unit per point).
// 72 dpi, so that a size in points is that many units; no hinting and no
// rounding of metrics or glyph positions, so the layout is the same at any
// scale.
Layout makeLayout(cairo_t* cr, const AttributedText& text, double width);

// The size the laid-out text needs: the widest line's logical width and the
// logical height of all lines.
Size measuredSize(PangoLayout* layout);

// Draws the lines whose logical extents lie wholly within `height` units
// below the current origin, top line at the origin, with the cairo source
// as the colour of non-colour glyphs.
void showFittingLines(cairo_t* cr, PangoLayout* layout, double height);

}  // namespace corvana::graphics::cairo
