#include "render/overlay/caption_image.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "platform/graphics_text/bitmap_context.h"
#include "render/caption_language.h"

namespace corvana::render {
namespace {

constexpr double pixelsPerPoint = 2;
const graphics::Shadow textShadow{{0, -2}, 6, graphics::Color::gray(0, 0.75)};
const graphics::Color plateColor = graphics::Color::gray(0, 0.55);
const graphics::Color textColor{1, 1, 1, 1};

// Whole pixels for a size in points, truncated; none when not representable.
std::optional<int> pixelLength(double points) {
  const double pixels = std::trunc(points * pixelsPerPoint);
  if (!(pixels >= 1) || pixels > INT_MAX) return std::nullopt;
  return static_cast<int>(pixels);
}

}  // namespace

std::optional<graphics::RgbaImage> makeTextImage(const std::string& text, double fontSize,
                                                 double width, double height, bool plate) {
  const auto pw = pixelLength(width);
  const auto ph = pixelLength(height);
  if (!pw || !ph) return std::nullopt;
  auto context = graphics::BitmapContext::create(*pw, *ph);
  if (!context) return std::nullopt;

  context->scale(pixelsPerPoint, pixelsPerPoint);
  context->clearRect({0, 0, width, height});
  context->setShadow(textShadow);

  graphics::AttributedText caption;
  caption.text = text;
  caption.font = graphics::fontNamed("Helvetica-Bold", fontSize);
  caption.color = textColor;
  caption.paragraph.alignment = graphics::TextAlignment::center;
  caption.language = captionLanguage(text);

  const graphics::Size needed = context->suggestTextSize(caption, width);  // height unlimited

  // The box holds plate and text, centred in the image, with a margin around
  // the text unless the image is too small for it.
  const double widthWithMargin = std::ceil(needed.width) + 0.6 * fontSize;
  const double heightWithMargin = std::ceil(needed.height) + 0.45 * fontSize;
  const double bw = widthWithMargin < width ? widthWithMargin : width;
  const double bh = heightWithMargin < height ? heightWithMargin : height;
  const graphics::Rect box{(width - bw) * 0.5, (height - bh) * 0.5, bw, bh};

  if (plate) {
    // Capped so that a very narrow box still gets a valid rounded outline.
    const double radius = std::min({0.28 * fontSize, bw / 2, bh / 2});
    context->setShadow(std::nullopt);
    context->fillRoundedRect(box, radius, plateColor);
    context->setShadow(textShadow);
  }
  context->drawText(caption, box);
  return context->makeImage();
}

}  // namespace corvana::render
