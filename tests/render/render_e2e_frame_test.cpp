// The render command's output frame end to end: each aspect's size and rate,
// and every clip drawn upright and filling the frame, whatever its own size.
#include <gtest/gtest.h>

#include "render/render_e2e_support.h"

namespace corvana::testing {
namespace {

// Strips along the four edges, where a clip that does not fill the frame
// would leave black.
constexpr Area kTop{0, 0, 1, 0.02}, kBottom{0, 0.98, 1, 1}, kLeft{0, 0, 0.02, 1},
    kRight{0.98, 0, 1, 1};

struct AreaColour {
  Area area;
  Colour colour;
};

struct AspectCase {
  const char* name;
  const char* aspect;
  const char* clip;
  const char* size;
  std::vector<AreaColour> expected;
};

void PrintTo(const AspectCase& c, std::ostream* os) {
  *os << c.name;
}

class RenderE2eAspectTest : public ::testing::TestWithParam<AspectCase> {};

TEST_P(RenderE2eAspectTest, GivesItsSizeAtThirtyFramesPerSecondFilledToTheEdges) {
  const AspectCase& c = GetParam();
  ScratchDir dir;
  const Json project = {
      {"output", "out.mp4"}, {"aspect", c.aspect}, {"clips", {clipOf(c.clip, 0, 0.2)}}};
  const auto result = renderIn(dir, project);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "0.20\n");
  const std::string out = dir.file("out.mp4");
  EXPECT_EQ(probeValue(out, "stream=width,height,r_frame_rate", "v:0"),
            std::string(c.size) + ",30/1");
  const RgbVideo video = decodeRgb(out, dir);
  ASSERT_EQ(video.frameCount(), 6u);
  for (const AreaColour& e : c.expected) {
    EXPECT_TRUE(near(meanOf(video, 3, e.area), e.colour, 16))
        << "area " << e.area.x0 << "," << e.area.y0 << " to " << e.area.x1 << "," << e.area.y1;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Aspects, RenderE2eAspectTest,
    ::testing::Values(
        // A small 4:3 clip at 25 fps, scaled up and cropped top and bottom.
        AspectCase{"wide",
                   "16:9",
                   "engine_blue_small.mp4",
                   "1920,1080",
                   {{kTop, kBlue}, {kBottom, kBlue}, {kLeft, kBlue}, {kRight, kBlue}}},
        // A 4:3 clip cropped at both sides.
        AspectCase{"square",
                   "1:1",
                   "engine_red.mp4",
                   "1080,1080",
                   {{kTop, kRed}, {kBottom, kRed}, {kLeft, kRed}, {kRight, kRed}}},
        // A phone recording stored sideways (left half red): upright, red is
        // on top and blue below, and it still reaches every edge.
        AspectCase{"tall",
                   "9:16",
                   "engine_portrait.mp4",
                   "1080,1920",
                   {{kTop, kRed},
                    {kBottom, kBlue},
                    {{0, 0, 0.02, 0.45}, kRed},
                    {{0.98, 0, 1, 0.45}, kRed},
                    {{0, 0.55, 0.02, 1}, kBlue},
                    {{0.98, 0.55, 1, 1}, kBlue}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RenderE2eFrame, ClipsOfOtherSizesThanTheFirstFillTheFrameToo) {
  // Without an aspect the frame is the first clip's 320x240; the second clip
  // is a 200x200 square, scaled up and cropped top and bottom to fill it.
  ScratchDir dir;
  const Json project = {
      {"output", "out.mp4"},
      {"clips", {clipOf("engine_red.mp4", 0, 0.5), clipOf("e2e_green_square.mp4", 0, 0.5)}}};
  const auto result = renderIn(dir, project);
  ASSERT_EQ(result.status, 0) << result.err;
  const RgbVideo video = decodeRgb(dir.file("out.mp4"), dir);
  ASSERT_EQ(video.width, 320);
  ASSERT_EQ(video.height, 240);
  ASSERT_EQ(video.frameCount(), 30u);
  for (const auto& [frame, colour] : {std::pair{7, kRed}, std::pair{22, kGreen}}) {
    for (const Area area : {kTop, kBottom, kLeft, kRight, Area{0.25, 0.25, 0.75, 0.75}}) {
      EXPECT_TRUE(near(meanOf(video, frame, area), colour, 16))
          << "frame " << frame << ", area " << area.x0 << "," << area.y0;
    }
  }
}

}  // namespace
}  // namespace corvana::testing
