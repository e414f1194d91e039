// Drawing one picture onto the 4:2:0 canvas: placements that land sample for
// sample are exact copies (turned and mirrored as placed), scaled ones keep a
// flat colour and cover exactly the pixels the picture lands on, and a
// partly transparent picture mixes with what is below.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/render_engine/paint/canvas.h"
#include "platform/render_engine/paint/picture_painter.h"
#include "platform/render_engine/decode/source_picture.h"

namespace corvana::media::engine {
namespace {

// An 8-bit BT.709 4:2:0 picture, left-sited chroma between rows, as H.264
// delivers it; every luma sample different.
struct Picture {
  int width, height;
  std::vector<std::uint8_t> planes[3];
  // Points into planes, so it is usable only while this Picture lives and its vectors keep their
  // storage.
  SourcePicture view;

  Picture(int w, int h, const std::function<std::uint8_t(int plane, int x, int y)>& value)
      : width(w), height(h) {
    for (int p = 0; p < 3; ++p) {
      const int pw = p == 0 ? w : w / 2, ph = p == 0 ? h : h / 2;
      planes[p].resize(static_cast<std::size_t>(pw) * ph);
      for (int y = 0; y < ph; ++y)
        for (int x = 0; x < pw; ++x) planes[p][y * pw + x] = value(p, x, y);
      // Taken after the resize, which may move the storage.
      view.data[p] = planes[p].data();
      view.linesize[p] = pw;
    }
    view.width = w;
    view.height = h;
    view.log2ChromaWidth = view.log2ChromaHeight = 1;
    // Chroma centres in luma units, where the first luma centre is at 0.5: chroma column i is
    // centred at 2i + 0.5, on a luma column, and row j at 2j + 1, between two luma rows.
    view.chromaOriginX = 0.5;
    view.chromaOriginY = 1.0;
  }
  std::uint8_t at(int plane, int x, int y) const {
    return planes[plane][y * (plane == 0 ? width : width / 2) + x];
  }
};

std::uint8_t distinct(int plane, int x, int y) {
  // A step right adds 1 and a step down adds 11, so a shift by one row or column shows. The
  // largest luma value at 16 x 12 is 16 + 15 + 121 = 152, so the cast does not wrap.
  return static_cast<std::uint8_t>(16 + plane * 7 + x + 11 * y);
}

struct CopyCase {
  const char* name;
  // Maps picture points to canvas points: x' = a*x + c*y + tx and y' = b*x + d*y + ty, in the
  // order the values are listed.
  graphics::AffineTransform placement;
  int canvasWidth, canvasHeight;
  // The stored sample that canvas luma sample (x, y) shows.
  std::function<std::pair<int, int>(int x, int y)> source;
  // Mirroring at width 16 is a case where it does not: stored chroma centres 2i + 0.5 land at 15.5
  // - 2i, half a chroma sample away from the canvas's own, so no stored sample can be expected
  // there.
  bool chromaToo;  // chroma lands sample for sample as well
};

TEST(PicturePainterTest, PlacementsThatLandSampleForSampleAreExactCopies) {
  const int w = 16, h = 12;
  const Picture picture(w, h, distinct);
  const CopyCase cases[] = {
      {"as stored",
       {1, 0, 0, 1, 0, 0},
       w,
       h,
       [](int x, int y) {
         return std::pair{x, y};
       },
       true},
      {"moved by whole chroma samples",
       {1, 0, 0, 1, 4, 2},
       w + 8,
       h + 6,
       [](int x, int y) {
         // The canvas is larger than the picture, so this goes negative or past the end around it,
         // and the checks below then expect background.
         return std::pair{x - 4, y - 2};
       },
       true},
      {"mirrored",
       {-1, 0, 0, 1, w, 0},
       w,
       h,
       [&](int x, int y) {
         // The placement moves edges while this counts samples, hence the extra 1: canvas column 0
         // shows stored column 15.
         return std::pair{w - 1 - x, y};
       },
       false},
      {"upside down",
       {1, 0, 0, -1, 0, h},
       w,
       h,
       [&](int x, int y) {
         return std::pair{x, h - 1 - y};
       },
       false},
      {"turned a quarter clockwise",
       {0, 1, -1, 0, h, 0},
       h,
       w,
       [&](int x, int y) {
         // The stored top left sample (0, 0) ends up at the top right, canvas (11, 0).
         return std::pair{y, h - 1 - x};
       },
       false},
      {"turned a quarter and mirrored",
       {0, 1, 1, 0, 0, 0},
       h,
       w,
       [](int x, int y) {
         return std::pair{y, x};
       },
       false},
  };
  for (const CopyCase& c : cases) {
    SCOPED_TRACE(c.name);
    Canvas canvas(c.canvasWidth, c.canvasHeight);
    PicturePainter().draw(picture.view, {double(w), double(h)}, c.placement, 1.0, canvas);
    for (int y = 0; y < c.canvasHeight; ++y) {
      for (int x = 0; x < c.canvasWidth; ++x) {
        const auto [sx, sy] = c.source(x, y);
        const bool inside = sx >= 0 && sy >= 0 && sx < w && sy < h;
        // Luma 16 with chroma 128 is video-range black, which an untouched canvas has to hold.
        ASSERT_EQ(canvas.row(0, y)[x], inside ? picture.at(0, sx, sy) : 16)
            << "luma at " << x << ", " << y;
      }
    }
    if (!c.chromaToo) continue;
    for (int p = 1; p <= 2; ++p) {
      for (int y = 0; y < canvas.planeHeight(p); ++y) {
        for (int x = 0; x < canvas.planeWidth(p); ++x) {
          // Goes through luma positions and halves the result. With the picture moved by (4, 2),
          // chroma (2, 1) becomes luma (4, 2), stored (0, 0), and so chroma (0, 0).
          const auto [sx, sy] = c.source(2 * x, 2 * y);
          const bool inside = sx >= 0 && sy >= 0 && sx < w && sy < h;
          ASSERT_EQ(canvas.row(p, y)[x], inside ? picture.at(p, sx / 2, sy / 2) : 128)
              << "chroma " << p << " at " << x << ", " << y;
        }
      }
    }
  }
}

TEST(PicturePainterTest, AScaledPictureCoversExactlyWhereItLandsInItsOwnColour) {
  // A flat colour, enlarged 1.5 times to 24 x 18 at an odd position.
  const Picture picture(16, 12, [](int p, int, int) -> std::uint8_t {
    return p == 0 ? 120 : p == 1 ? 90 : 170;
  });
  Canvas canvas(40, 30);
  PicturePainter().draw(picture.view, {16, 12}, {1.5, 0, 0, 1.5, 5, 3}, 1.0, canvas);
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 40; ++x) {
      // The right edge is 5 + 16 * 1.5 = 29 and the bottom 3 + 12 * 1.5 = 21, both exclusive.
      // Exact values up to the border mean that scaling may not blend background into the edge
      // samples.
      const bool inside = x >= 5 && x < 29 && y >= 3 && y < 21;
      ASSERT_EQ(canvas.row(0, y)[x], inside ? 120 : 16) << x << ", " << y;
    }
  }
  // Chroma samples whose centres (2i + 0.5, 2j + 1) fall on the picture.
  for (int j = 0; j < 15; ++j) {
    for (int i = 0; i < 20; ++i) {
      // Columns 3 (centre 6.5) to 14 (28.5) and rows 1 (centre 3) to 9 (19) are inside. Row 10 is
      // centred exactly on the bottom edge, 21, and stays out.
      const bool inside = 2 * i + 0.5 >= 5 && 2 * i + 0.5 < 29 && 2 * j + 1 >= 3 && 2 * j + 1 < 21;
      ASSERT_EQ(canvas.row(1, j)[i], inside ? 90 : 128) << i << ", " << j;
      ASSERT_EQ(canvas.row(2, j)[i], inside ? 170 : 128) << i << ", " << j;
    }
  }
}

TEST(PicturePainterTest, APartlyTransparentPictureMixesWithWhatIsBelow) {
  const Picture white(8, 8, [](int p, int, int) -> std::uint8_t { return p == 0 ? 235 : 128; });
  const Picture blue(8, 8, [](int p, int, int) -> std::uint8_t {
    return p == 0 ? 32 : p == 1 ? 240 : 118;
  });
  Canvas canvas(8, 8);
  PicturePainter painter;
  // Drawn first and opaque, so the second draw mixes with known values and not with the canvas's
  // black.
  painter.draw(white.view, {8, 8}, {}, 1.0, canvas);
  painter.draw(blue.view, {8, 8}, {}, 0.25, canvas);
  for (int y = 0; y < 8; ++y) {
    // The exact mix is 176.25 + 8 = 184.25. The tolerance accepts 184 but not 185.
    for (int x = 0; x < 8; ++x) EXPECT_NEAR(canvas.row(0, y)[x], 235 * 0.75 + 32 * 0.25, 0.51);
  }
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      EXPECT_NEAR(canvas.row(1, y)[x], 128 * 0.75 + 240 * 0.25, 0.51);
      // This mix is 96 + 29.5 = 125.5, and a tolerance just over one half lets it round either
      // way.
      EXPECT_NEAR(canvas.row(2, y)[x], 128 * 0.75 + 118 * 0.25, 0.51);
    }
  }
}

}  // namespace
}  // namespace corvana::media::engine
