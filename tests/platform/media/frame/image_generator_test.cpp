/*
 * Fetches single pictures from short clips at a requested time and checks which frame comes back,
 * the time reported with it, its orientation and colour, and the error text when there is none.
 * Most tests go through grab(), which sets up a fresh generator for each request, so no request
 * depends on an earlier one. Frames are recognised by their pixels: clockFrame() reads a frame
 * number out of the grey level, which is then compared with the reported time. The last test
 * leaves video out and checks the pixel turning on a tiny image built by hand.
 */
#include "platform/media/frame/image_generator.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "platform/media/ffmpeg/display_matrix.h"
#include "platform/media/frame/image_orientation.h"
#include "support/run_tool.h"

namespace corvana::media {
namespace {

using testing::fixture;

// 90/600 is 0.15 s, so a request for 1.5 s accepts frames from 1.35 s to 1.65 s.
const MediaTime kTolerance = MediaTime::make(90, 600);
const MediaTime kExact = MediaTime::zero();
const MediaTime kUnlimited = MediaTime::positiveInfinity();

// Outcome of one request: either image holds a value and error stays empty, or image is empty and
// error holds the message. The time in actual is meaningful on success.
struct Grab {
  std::optional<graphics::RgbImage> image;
  MediaTime actual;
  std::string error;
};

// Both tolerances and the turn are set before copyImage(), which does the work under those
// settings. Failure is returned as data and not asserted here, so that tests can check the message
// too.
Grab grab(const std::string& path, double seconds, MediaTime before = kTolerance,
          MediaTime after = kTolerance, bool turn = true) {
  ImageGenerator generator(path);
  generator.setAppliesPreferredTrackTransform(turn);
  generator.setRequestedTimeToleranceBefore(before);
  generator.setRequestedTimeToleranceAfter(after);
  Grab result;
  Result<graphics::RgbImage> image =
      generator.copyImage(MediaTime::fromSeconds(seconds), &result.actual);
  if (image) {
    result.image = std::move(image).value();
  } else {
    result.error = image.error().message;
  }
  return result;
}

// Goes through row() so that padding at the end of rows does not matter. The coordinates are not
// checked, so a caller using fixed positions must assert the image's size first.
std::array<int, 3> pixel(const graphics::RgbImage& image, int x, int y) {
  const std::uint8_t* p = image.row(y) + static_cast<std::size_t>(x) * 3;
  return {p[0], p[1], p[2]};
}

// Frame n of frame_clock.mp4 is a grey of luma 16 + 2n; limited-range grey
// decodes to R = G = B = (luma - 16) * 255 / 219.
int clockFrame(const graphics::RgbImage& image) {
  // Red is enough because the picture is grey. Frame 42 has luma 100 and decodes to about 98; 98 *
  // 219 / 255 / 2 is 42.08, which rounds to 42. An error of one level shifts the result by 0.43 of
  // a frame, still below the half that would give a neighbour.
  const int red = pixel(image, image.width / 2, image.height / 2)[0];
  return static_cast<int>(std::lround(red * 219.0 / 255.0 / 2.0));
}

// One request and the frame it must deliver. The tolerances reach back and forward from seconds
// separately, so a window can be open on one side and closed on the other.
struct WindowCase {
  const char* what;
  double seconds;
  MediaTime before;
  MediaTime after;
  int frame;  // at 30 fps; key frames are 0, 30 and 60
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// WindowCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const WindowCase& c, std::ostream* os) {
  *os << c.what;
}

class ImageGeneratorWindowTest : public ::testing::TestWithParam<WindowCase> {};

// Checks the picture and the reported time separately: a right time on a wrong frame fails, and so
// does the reverse.
TEST_P(ImageGeneratorWindowTest, DeliversTheCheapestFrameWithinTheTolerances) {
  const auto& c = GetParam();
  const Grab result = grab(fixture("frame_clock.mp4"), c.seconds, c.before, c.after);
  ASSERT_TRUE(result.image) << result.error;
  // The picture is the frame the generator says it is.
  EXPECT_EQ(clockFrame(*result.image), c.frame);
  EXPECT_NEAR(result.actual.seconds(), c.frame / 30.0, 1e-9);
}

// Some windows in numbers: at 1.45 s the key frames at 1 s and 2 s are 0.45 s and 0.55 s away, so
// 30 wins. At 3.1 s the window starts at 2.95 s, which still takes in frame 89 at 2.967 s.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImageGeneratorWindowTest,
    ::testing::Values(WindowCase{"key frame at the time", 0, kTolerance, kTolerance, 0},
                      WindowCase{"key frame just after the time", 0.9, kTolerance, kTolerance, 30},
                      WindowCase{"key frame just before the time", 1.1, kTolerance, kTolerance, 30},
                      // No key frame in [1.35, 1.65]: decoding from 1 s, past skipped
                      // non-reference frames, stops at the first frame inside in decoding
                      // order: the P-frame 42, which B-frames 39 to 41 follow.
                      WindowCase{"first frame inside the window", 1.5, kTolerance, kTolerance, 42},
                      WindowCase{"no tolerance", 1.5, kExact, kExact, 45},
                      WindowCase{"unlimited tolerance: nearest key frame", 1.45, kUnlimited,
                                 kUnlimited, 30},
                      WindowCase{"only later frames allowed", 0.5, kExact, kUnlimited, 30},
                      WindowCase{"last frame within the tolerance past the end", 3.1, kTolerance,
                                 kTolerance, 89}));

// Messages are compared whole, including the reason given by the system or FFmpeg, so rewording
// either part breaks a case. The 3.2 s request is just out of reach: less the 0.15 s tolerance it
// is 3.05 s, past the end at 3.00 s.
TEST(ImageGeneratorTest, ReportsWhyThereIsNoImage) {
  struct Case {
    std::string path;
    double seconds;
    std::string error;
  };
  const Case cases[] = {
      {fixture("frame_clock.mp4"), 3.2,
       "time 3.20 s is past the end of the video (it ends at 3.00 s)"},
      // A raw stream has no index and no timestamps: its end is found by decoding.
      {fixture("raw.h264"), 5, "time 5.00 s is past the end of the video (it ends at 2.00 s)"},
      {fixture("audio.m4a"), 0, fixture("audio.m4a") + " has no video track"},
      {fixture("missing.mp4"), 0,
       "cannot open " + fixture("missing.mp4") + ": No such file or directory"},
      {fixture("text.txt"), 0,
       "cannot open " + fixture("text.txt") + ": Invalid data found when processing input"},
  };
  for (const auto& c : cases) {
    const Grab result = grab(c.path, c.seconds);
    EXPECT_FALSE(result.image) << c.path;
    EXPECT_EQ(result.error, c.error);
  }
}

// The early request shows that the file can be read at all, so the later failure is due to the
// missing data. Only the start of the message is compared, as rfind() with position 0 matches
// nowhere else; the stopping time that follows is left open.
TEST(ImageGeneratorTest, DoesNotServeATimeBeyondWhereATruncatedFileStops) {
  EXPECT_TRUE(grab(fixture("frame_truncated.mp4"), 0.2).image);
  const Grab late = grab(fixture("frame_truncated.mp4"), 1.8);
  EXPECT_FALSE(late.image);
  EXPECT_EQ(late.error.rfind(fixture("frame_truncated.mp4") +
                                 " has no frame near 1.80 s: its video data stops at ",
                             0),
            0u)
      << late.error;
}

// With no tolerance on either side a neighbouring frame cannot stand in, so the time worked out
// for the frame must itself come to 1 s.
TEST(ImageGeneratorTest, NumbersTheFramesOfAStreamWithoutTimestamps) {
  const Grab result = grab(fixture("raw.h264"), 1.0, kExact, kExact);
  ASSERT_TRUE(result.image) << result.error;
  EXPECT_NEAR(result.actual.seconds(), 1.0, 1e-9);
}

TEST(ImageGeneratorTest, TurnsThePictureAsTheTrackSays) {
  // Stored: red | green over blue | white; the phone-style matrix turns it
  // clockwise by a quarter.
  const Grab stored =
      grab(fixture("frame_quadrants_turned.mp4"), 0.5, kTolerance, kTolerance, false);
  ASSERT_TRUE(stored.image) << stored.error;
  EXPECT_EQ(stored.image->width, 160);
  EXPECT_EQ(stored.image->height, 120);

  const Grab upright = grab(fixture("frame_quadrants_turned.mp4"), 0.5);
  ASSERT_TRUE(upright.image) << upright.error;
  // Asserted, not expected: the fixed positions below would lie outside a picture of another size.
  ASSERT_EQ(upright.image->width, 120);
  ASSERT_EQ(upright.image->height, 160);
  // Allows 8 levels per channel, since lossy coding and colour conversion do not return exact
  // values. The positions sampled are the middles of the four quadrants, away from the blurred
  // borders.
  const auto near = [](std::array<int, 3> got, std::array<int, 3> want) {
    for (int i = 0; i < 3; ++i) {
      if (std::abs(got[i] - want[i]) > 8) return false;
    }
    return true;
  };
  EXPECT_TRUE(near(pixel(*upright.image, 30, 40), {0, 0, 255}));       // blue
  EXPECT_TRUE(near(pixel(*upright.image, 90, 40), {255, 0, 0}));       // red
  EXPECT_TRUE(near(pixel(*upright.image, 30, 120), {255, 255, 255}));  // white
  EXPECT_TRUE(near(pixel(*upright.image, 90, 120), {0, 255, 0}));      // green
}

// The expected colour is the same for every clip, so decoding one with another's matrix, range or
// depth shows up as a shift beyond the 3 levels allowed for rounding and compression.
TEST(ImageGeneratorTest, ConvertsColourByTheSourcesMatrixRangeAndDepth) {
  // Each clip holds the colour (200, 60, 40) under a different encoding.
  for (const char* name :
       {"frame_colour_sd.mp4", "frame_colour_hd.mp4", "frame_colour_sd_tagged709.mp4",
        "frame_colour_full.mp4", "frame_colour_10bit.mp4", "frame_colour_vp9.webm"}) {
    const Grab result = grab(fixture(name), 0.1);
    ASSERT_TRUE(result.image) << name << ": " << result.error;
    const auto colour = pixel(*result.image, result.image->width / 2, result.image->height / 2);
    EXPECT_NEAR(colour[0], 200, 3) << name;
    EXPECT_NEAR(colour[1], 60, 3) << name;
    EXPECT_NEAR(colour[2], 40, 3) << name;
  }
}

TEST(OrientImageTest, MovesEveryPixelWhereTheTransformPutsItsCentre) {
  graphics::RgbImage image;
  image.width = 3;
  image.height = 2;
  // Three pixels take 9 bytes, so code that steps by width * 3 instead of the stride reads the
  // second row from the wrong place.
  image.stride = 16;  // padded rows
  image.pixels.resize(image.stride * 2);
  for (int y = 0; y < 2; ++y) {
    // Gives the six pixels distinct red values, 0 to 2 and 10 to 12, so each can be told apart
    // after the turn.
    for (int x = 0; x < 3; ++x) image.row(y)[x * 3] = static_cast<std::uint8_t>(10 * y + x);
  }
  // The four quarter turns, each with and without mirroring.
  const int matrices[8][4] = {{1, 0, 0, 1},  {0, 1, -1, 0}, {-1, 0, 0, -1}, {0, -1, 1, 0},
                              {-1, 0, 0, 1}, {1, 0, 0, -1}, {0, 1, 1, 0},   {0, -1, -1, 0}};
  for (const auto& m : matrices) {
    const auto t = uprightOrientation(m[0], m[1], m[2], m[3], {3, 2});
    const graphics::RgbImage turned = orientImage(image, t);
    // A turned size may come out negative, hence the absolute values; quarter turns swap 3x2 to
    // 2x3.
    const auto size = graphics::apply(t, graphics::Size{3, 2});
    ASSERT_EQ(turned.width, static_cast<int>(std::abs(size.width)));
    ASSERT_EQ(turned.height, static_cast<int>(std::abs(size.height)));
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 3; ++x) {
        // Centres stay inside a pixel under every turn, while corners do not: a half turn takes
        // the corner (0, 0) to (3, 2), outside the image, but the centre (0.5, 0.5) to (2.5, 1.5),
        // which floors to pixel (2, 1).
        const auto at = graphics::apply(t, graphics::Point{x + 0.5, y + 0.5});
        const int tx = static_cast<int>(std::floor(at.x));
        const int ty = static_cast<int>(std::floor(at.y));
        EXPECT_EQ(turned.row(ty)[tx * 3], 10 * y + x)
            << "matrix " << m[0] << m[1] << m[2] << m[3] << " pixel " << x << "," << y;
      }
    }
  }
}

}  // namespace
}  // namespace corvana::media
