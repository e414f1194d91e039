// The render engine evaluating a hand-built video composition: instructions
// with a gap and an overlap, transforms and opacities set at times and
// ramped, and pictures laid over the result.
#include <gtest/gtest.h>

#include "platform/media/model/video_composition.h"
#include "render_engine_support.h"

namespace corvana::media::testing {
namespace {

VideoCompositionInstruction instruction(TimeRange range,
                                        std::vector<VideoCompositionLayerInstruction> layers) {
  VideoCompositionInstruction i;
  i.setTimeRange(range);
  i.setLayerInstructions(std::move(layers));
  return i;
}

RgbVideo render(std::shared_ptr<Composition> composition,
                std::shared_ptr<VideoComposition> videoComposition, const ScratchDir& dir) {
  RenderExportSession session(std::move(composition));
  session.setOutputPath(dir.file("out.mp4"));
  session.setVideoComposition(std::move(videoComposition));
  runToEnd(session);
  EXPECT_EQ(session.status(), ExportStatus::completed) << errorText(session);
  return decodeRgb(dir.file("out.mp4"), dir);
}

TEST(RenderEngineComposition, InstructionsPickLayersTransformsAndOpacitiesAtEachFrameTime) {
  auto composition = std::make_shared<Composition>();
  CompositionTrack& a = *composition->addMutableTrack(MediaType::video);
  CompositionTrack& b = *composition->addMutableTrack(MediaType::video);
  place(a, "engine_red.mp4", MediaType::video, 0, 2, 0);         // 320x240, 0 to 2
  place(b, "engine_blue_small.mp4", MediaType::video, 0, 2, 1);  // 160x120, 1 to 3
  const auto fillB = graphics::AffineTransform::scale(2, 2);

  VideoCompositionLayerInstruction redAlone(a);
  VideoCompositionLayerInstruction blueIn(b), redOut(a);
  blueIn.setTransform(fillB, at(0));
  blueIn.setOpacityRamp(0, 1, span(1, 1));
  redOut.setOpacityRamp(1, 0, span(1, 1));
  // Overlaps the dissolve's last 0.2 s, where the dissolve (listed first) wins.
  VideoCompositionLayerInstruction blueCorner(b);
  VideoCompositionLayerInstruction blueFading(b);
  blueFading.setTransform(fillB, at(0));
  blueFading.setOpacity(0.25f, at(2.8));

  auto vc = std::make_shared<VideoComposition>();
  vc->setRenderSize({320, 240});
  vc->setFrameDuration(MediaTime::make(1, 30));
  vc->setInstructions({
      instruction(span(0, 1), {redAlone}),
      instruction(span(1, 1), {blueIn, redOut}),
      instruction(span(1.8, 0.6), {blueCorner}),
      // nothing from 2.4 to 2.6
      instruction(span(2.6, 0.4), {blueFading}),
  });

  ScratchDir dir;
  const RgbVideo out = render(composition, vc, dir);
  ASSERT_EQ(out.width, 320);
  ASSERT_EQ(out.frameCount(), 90u);
  EXPECT_TRUE(near(out.centre(15), {255, 0, 0}, 16));  // 0.5 s
  // Each layer is mixed over what lies below it, the backmost over black: half
  // way through, red at 0.5 over black, then blue at 0.5 over that.
  EXPECT_TRUE(near(out.centre(45), {63.75, 0, 127.5}, 16));  // 1.5 s
  EXPECT_TRUE(near(out.centre(57), {2.55, 0, 229.5}, 16));   // 1.9 s: the first instruction wins
  // 2.2 s: the blue clip at its own size in the top-left corner, black elsewhere.
  EXPECT_TRUE(near(out.mean(66, 0, 0, 160, 120), {0, 0, 255}, 16));
  EXPECT_TRUE(near(out.mean(66, 160, 0, 320, 240), {0, 0, 0}, 16));
  EXPECT_TRUE(near(out.mean(66, 0, 120, 160, 240), {0, 0, 0}, 16));
  EXPECT_TRUE(near(out.centre(75), {0, 0, 0}, 8));     // 2.5 s: no instruction
  EXPECT_TRUE(near(out.centre(81), {0, 0, 255}, 16));  // 2.7 s: full opacity until 2.8
  EXPECT_TRUE(near(out.centre(87), {0, 0, 64}, 16));   // 2.9 s: a quarter
}

// Pictures of the animation tool, drawn over the video at their opacities.
class TestOverlay : public VideoOverlay {
 public:
  std::vector<OverlayPlane> planes(graphics::Size, int width, int height) const override {
    OverlayPlane fade;  // black over everything, clearing from opaque to clear
    fade.width = width;
    fade.height = height;
    fade.opacity = [](double t) { return 1 - t / 2; };
    OverlayPlane square;  // an opaque green image, shown from 1 s
    square.x = 20;
    square.y = 20;
    square.width = square.height = 40;
    for (int i = 0; i < 40 * 40; ++i) square.pixels.insert(square.pixels.end(), {0, 128, 0, 255});
    square.opacity = [](double t) { return t >= 1 ? 1.0 : 0.0; };
    return {fade, square};
  }
};

TEST(RenderEngineComposition, TheAnimationToolsPicturesAreLaidOverTheVideo) {
  auto composition = std::make_shared<Composition>();
  CompositionTrack& a = *composition->addMutableTrack(MediaType::video);
  place(a, "engine_red.mp4", MediaType::video, 0, 2, 0);
  auto vc = std::make_shared<VideoComposition>();
  vc->setRenderSize({320, 240});
  vc->setInstructions({instruction(span(0, 2), {VideoCompositionLayerInstruction(a)})});
  vc->setAnimationTool(std::make_shared<TestOverlay>());

  ScratchDir dir;
  const RgbVideo out = render(composition, vc, dir);
  ASSERT_EQ(out.frameCount(), 60u);
  EXPECT_TRUE(near(out.centre(15), {64, 0, 0}, 16));                // black at 0.75
  EXPECT_TRUE(near(out.mean(15, 24, 24, 56, 56), {64, 0, 0}, 16));  // no square yet
  EXPECT_TRUE(near(out.centre(45), {191, 0, 0}, 16));               // black at 0.25
  EXPECT_TRUE(near(out.mean(45, 24, 24, 56, 56), {0, 128, 0}, 16));
}

}  // namespace
}  // namespace corvana::media::testing
