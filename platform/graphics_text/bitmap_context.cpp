/*
 * Draws rounded rectangles and text with Cairo on an ARGB32 surface and copies the result out as
 * RGBA bytes. The y axis is flipped once at creation, and later calls share that one Cairo
 * context, so scaling accumulates on it. Filling and text drawing pass their work as a callback to
 * drawWithShadow, which runs it straight on the canvas or, when a shadow is set, on a temporary
 * surface of the same size. A shadow therefore affects only shapes and text drawn after it was
 * set.
 */
#include "platform/graphics_text/bitmap_context.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <vector>

#include "platform/graphics/blur.h"
#include "platform/graphics_text/cairo.h"
#include "platform/graphics_text/pango_text.h"

namespace corvana::graphics {

// `cr` draws on `surface`. The width and height are in device pixels and stay the same whatever
// scale is applied.
struct BitmapContext::State {
  cairo::Surface surface;
  cairo::Context cr;
  int width = 0;
  int height = 0;
  std::optional<Shadow> shadow;
};

namespace {

cairo::Surface newSurface(int width, int height) {
  cairo::Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  // Cairo reports failure through an error surface, not a null pointer, so the status is turned
  // into an empty handle that callers can test.
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  return surface;
}

void setSource(cairo_t* cr, const Color& c) {
  cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
}

// Runs `draw` under the current shadow: the drawing goes to a layer of its
// own whose coverage, blurred and offset, is laid down in the shadow colour
// before the layer itself, as one group.
void drawWithShadow(cairo_t* cr, int width, int height, const std::optional<Shadow>& shadow,
                    const std::function<void(cairo_t*)>& draw);

}  // namespace

BitmapContext::BitmapContext(std::unique_ptr<State> state) : state_(std::move(state)) {}
// A moved-from context has no state, so it may only be assigned to or destroyed.
BitmapContext::BitmapContext(BitmapContext&&) noexcept = default;
BitmapContext& BitmapContext::operator=(BitmapContext&&) noexcept = default;
BitmapContext::~BitmapContext() = default;

std::optional<BitmapContext> BitmapContext::create(int width, int height) {
  if (width < 1 || height < 1) return std::nullopt;
  auto surface = newSurface(width, height);
  if (!surface) return std::nullopt;
  cairo::Context cr(cairo_create(surface.get()));
  if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  // Bottom-left origin, y up.
  cairo_matrix_t flip;
  // Maps y to height - y: on a bitmap 100 high, y = 0 is the bottom edge and y = 30 lies 70 rows
  // below the top.
  cairo_matrix_init(&flip, 1, 0, 0, -1, 0, height);
  cairo_set_matrix(cr.get(), &flip);
  auto state = std::make_unique<State>();
  state->surface = std::move(surface);
  state->cr = std::move(cr);
  state->width = width;
  state->height = height;
  return BitmapContext(std::move(state));
}

int BitmapContext::width() const {
  return state_->width;
}
int BitmapContext::height() const {
  return state_->height;
}

void BitmapContext::scale(double sx, double sy) {
  // Multiplies into the current matrix, so scaling by 2 twice gives 4.
  cairo_scale(state_->cr.get(), sx, sy);
}

void BitmapContext::clearRect(const Rect& rect) {
  cairo_t* cr = state_->cr.get();
  cairo_save(cr);
  // The clear operator ignores the source colour. The save and restore around it keep it from
  // leaking into later drawing.
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_rectangle(cr, rect.x, rect.y, rect.width, rect.height);
  cairo_fill(cr);
  cairo_restore(cr);
}

void BitmapContext::setShadow(const std::optional<Shadow>& shadow) {
  state_->shadow = shadow;
}

void BitmapContext::fillRoundedRect(const Rect& rect, double radius, const Color& color) {
  // Written as negated comparisons so that NaN sizes are rejected along with zero and negative
  // ones.
  if (!(rect.width > 0) || !(rect.height > 0)) return;
  // A 40 x 10 rectangle with radius 8 gets radius 5, which makes its short sides half circles.
  const double r = std::clamp(radius, 0.0, std::min(rect.width, rect.height) / 2);
  constexpr double pi = std::numbers::pi;
  drawWithShadow(state_->cr.get(), state_->width, state_->height, state_->shadow, [&](cairo_t* cr) {
    const double x0 = rect.x, y0 = rect.y, x1 = rect.x + rect.width, y1 = rect.y + rect.height;
    cairo_new_path(cr);
    // With y upward the arcs run counterclockwise from the lower right corner; cairo_arc joins
    // each to the one before with a straight line, which forms the sides.
    cairo_arc(cr, x1 - r, y0 + r, r, -pi / 2, 0);
    cairo_arc(cr, x1 - r, y1 - r, r, 0, pi / 2);
    cairo_arc(cr, x0 + r, y1 - r, r, pi / 2, pi);
    cairo_arc(cr, x0 + r, y0 + r, r, pi, 3 * pi / 2);
    cairo_close_path(cr);
    setSource(cr, color);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr);
  });
}

namespace {

// Text space: origin at `top` (a point on the box's top edge), y downward,
// with the current scale.
void enterTextSpace(cairo_t* cr, double left, double top) {
  // The move must come before the flip, because `top` is given in y-up coordinates. Callers undo
  // both with their own save and restore.
  cairo_translate(cr, left, top);
  cairo_scale(cr, 1, -1);
}

}  // namespace

Size BitmapContext::suggestTextSize(const AttributedText& text, double widthLimit) {
  cairo_t* cr = state_->cr.get();
  cairo_save(cr);
  enterTextSpace(cr, 0, 0);
  // Built with the same helper and the same kind of transformation as in drawText, so measured and
  // drawn line breaks agree.
  auto layout = cairo::makeLayout(cr, text, widthLimit);
  const Size size = cairo::measuredSize(layout.get());
  cairo_restore(cr);
  return size;
}

void BitmapContext::drawText(const AttributedText& text, const Rect& box) {
  if (!(box.width > 0) || !(box.height > 0)) return;
  drawWithShadow(state_->cr.get(), state_->width, state_->height, state_->shadow, [&](cairo_t* cr) {
    cairo_save(cr);
    // A box at y = 10 with height 30 puts the text origin at y = 40, its top edge.
    enterTextSpace(cr, box.x, box.y + box.height);
    auto layout = cairo::makeLayout(cr, text, box.width);
    setSource(cr, text.color);
    cairo::showFittingLines(cr, layout.get(), box.height);
    cairo_restore(cr);
  });
}

RgbaImage BitmapContext::makeImage() const {
  cairo_surface_t* surface = state_->surface.get();
  // Finishes pending drawing before the pixel memory is read directly.
  cairo_surface_flush(surface);
  RgbaImage image(state_->width, state_->height);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < image.height; ++y) {
    const auto* in =
        reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    std::uint8_t* out = image.pixel(0, y);
    for (int x = 0; x < image.width; ++x, out += 4) {
      // Cairo keeps premultiplied ARGB in native-endian 32-bit words.
      const std::uint32_t p = in[x];
      // Only the channel order changes: 0x80402010 becomes the bytes 40, 20, 10, 80 in hex, still
      // premultiplied.
      out[0] = static_cast<std::uint8_t>(p >> 16);
      out[1] = static_cast<std::uint8_t>(p >> 8);
      out[2] = static_cast<std::uint8_t>(p);
      out[3] = static_cast<std::uint8_t>(p >> 24);
    }
  }
  return image;
}

namespace {

void drawWithShadow(cairo_t* cr, int width, int height, const std::optional<Shadow>& shadow,
                    const std::function<void(cairo_t*)>& draw) {
  if (!shadow || shadow->color.alpha <= 0) {
    draw(cr);
    return;
  }
  auto group = newSurface(width, height);
  // Without memory for the layer the drawing still appears, just with no shadow.
  if (!group) {
    draw(cr);
    return;
  }
  cairo::Context groupCr(cairo_create(group.get()));
  cairo_matrix_t matrix;
  cairo_get_matrix(cr, &matrix);
  // The layer takes over the canvas's transformation, so the callback lands on the same device
  // pixels in either place.
  cairo_set_matrix(groupCr.get(), &matrix);
  draw(groupCr.get());
  cairo_surface_flush(group.get());

  // The coverage of the group, blurred, as an alpha mask.
  const unsigned char* data = cairo_image_surface_get_data(group.get());
  const int stride = cairo_image_surface_get_stride(group.get());
  std::vector<std::uint8_t> coverage(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    const auto* in =
        reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < width; ++x) {
      // Alpha is the top byte of the word; the colour of the drawing has no influence on its
      // shadow.
      coverage[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint8_t>(in[x] >> 24);
    }
  }
  gaussianBlur(coverage, width, height, shadow->blur / 2);
  auto mask = cairo::Surface(cairo_image_surface_create(CAIRO_FORMAT_A8, width, height));
  // If the mask cannot be made, only the shadow is skipped and the layer is still painted below.
  if (cairo_surface_status(mask.get()) == CAIRO_STATUS_SUCCESS) {
    cairo_surface_flush(mask.get());
    unsigned char* maskData = cairo_image_surface_get_data(mask.get());
    const int maskStride = cairo_image_surface_get_stride(mask.get());
    for (int y = 0; y < height; ++y) {
      // Copied row by row because Cairo may pad mask rows: a width of 5 takes 8 bytes per row.
      std::memcpy(maskData + static_cast<std::ptrdiff_t>(y) * maskStride,
                  coverage.data() + static_cast<std::size_t>(y) * width, width);
    }
    // Tells Cairo that the pixels were changed behind its back; it must follow the last direct
    // write.
    cairo_surface_mark_dirty(mask.get());
    // In device pixels: a shadow offset upward in drawing space is a move
    // toward the top rows of the bitmap.
    cairo_save(cr);
    cairo_identity_matrix(cr);
    setSource(cr, shadow->color);
    // Device rows grow downward, hence the minus sign: an offset of y = 4 shifts the mask four
    // rows up.
    cairo_mask_surface(cr, mask.get(), shadow->offset.x, -shadow->offset.y);
    cairo_restore(cr);
  }
  cairo_save(cr);
  // The layer's pixels are already transformed, so they are copied one to one; the current matrix
  // would apply scale and flip twice.
  cairo_identity_matrix(cr);
  cairo_set_source_surface(cr, group.get(), 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
}

}  // namespace

}  // namespace corvana::graphics
