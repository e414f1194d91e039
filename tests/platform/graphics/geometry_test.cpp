/*
 * Pins down the order and sign conventions of affine transforms, then checks that video display
 * matrices are reduced to quarter turns and mirrorings. The second part relies on the first: an
 * orientation carries a translation that brings the turned picture back to non-negative
 * coordinates.
 */
#include "platform/graphics/geometry.h"

#include <gtest/gtest.h>

#include "platform/media/ffmpeg/display_matrix.h"

namespace corvana {
namespace {

using graphics::AffineTransform;
using graphics::Size;

TEST(GeometryTest, ConcatAppliesTheFirstTransformFirst) {
  const auto scale = AffineTransform::scale(2, 3);
  const auto move = AffineTransform::translation(10, 20);
  // Scaling first takes (1, 1) to (2, 3), then moving gives (12, 23). The other order goes through
  // (11, 21) to (22, 63).
  const auto p = graphics::apply(graphics::concat(scale, move), graphics::Point{1, 1});
  EXPECT_DOUBLE_EQ(p.x, 12);
  EXPECT_DOUBLE_EQ(p.y, 23);
  const auto q = graphics::apply(graphics::concat(move, scale), graphics::Point{1, 1});
  EXPECT_DOUBLE_EQ(q.x, 22);
  EXPECT_DOUBLE_EQ(q.y, 63);
}

TEST(GeometryTest, SizeIgnoresTranslationAndKeepsSigns) {
  const AffineTransform portrait{0, 1, -1, 0, 240, 0};
  // The width becomes 0 * 320 - 1 * 240 = -240, and the 240 of translation is not added.
  const auto s = graphics::apply(portrait, Size{320, 240});
  EXPECT_DOUBLE_EQ(s.width, -240);
  EXPECT_DOUBLE_EQ(s.height, 320);
}

struct MatrixCase {
  const char* name;
  double a, b, c, d;
  AffineTransform expected;
};

TEST(DisplayMatrixTest, SnapsToQuarterTurnsAndKeepsThePictureInThePositiveQuadrant) {
  const Size size{320, 240};
  const MatrixCase cases[] = {
      {"identity", 1, 0, 0, 1, {1, 0, 0, 1, 0, 0}},
      {"phone portrait", 0, 1, -1, 0, {0, 1, -1, 0, 240, 0}},
      {"opposite quarter", 0, -1, 1, 0, {0, -1, 1, 0, 0, 320}},
      {"half turn", -1, 0, 0, -1, {-1, 0, 0, -1, 320, 240}},
      {"mirrored", -1, 0, 0, 1, {-1, 0, 0, 1, 320, 0}},
      {"flipped", 1, 0, 0, -1, {1, 0, 0, -1, 0, 240}},
      {"transposed", 0, 1, 1, 0, {0, 1, 1, 0, 0, 0}},
      {"nearly a quarter", 0.01, 0.99, -0.99, 0.01, {0, 1, -1, 0, 240, 0}},
      {"scaled", 2, 0, 0, 2, {1, 0, 0, 1, 0, 0}},
      {"degenerate", 0, 0, 0, 0, {1, 0, 0, 1, 0, 0}},
  };
  for (const auto& c : cases) {
    // Entries are 16.16 fixed point, so 65536 is 1.0; the last one is 2.30. The translation
    // entries stay zero, so the expected offsets come from `size` alone: for the portrait case x
    // becomes -y, from -240 to 0, and needs 240 added.
    std::array<std::int32_t, 9> m{static_cast<std::int32_t>(c.a * 65536),
                                  static_cast<std::int32_t>(c.b * 65536),
                                  0,
                                  static_cast<std::int32_t>(c.c * 65536),
                                  static_cast<std::int32_t>(c.d * 65536),
                                  0,
                                  0,
                                  0,
                                  1 << 30};
    EXPECT_EQ(media::orientationFromDisplayMatrix(m, size), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace corvana
