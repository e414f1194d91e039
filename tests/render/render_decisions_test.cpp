/*
 * Checks the choices made before rendering: the transition in effect, the presence of captions,
 * the frame sizes and whether a video composition is needed. resolveTransition() turns the
 * project's transition name and clip count into a Transition, and decideFrame() takes such a value
 * along with the project and the measured size. The tests build small projects with projectOf()
 * and hand decideFrame() its Transition directly, so the two steps are checked apart from each
 * other.
 */
#include "render/render_decisions.h"

#include <gtest/gtest.h>

#include <limits>

namespace corvana::render {
namespace {

using graphics::Size;

ClipSpec clipOf(double duration) {
  ClipSpec clip;
  clip.file = "a.mp4";
  clip.duration = duration;
  return clip;
}

// The clips are copies of one 4 s clip without text, so a project has no caption until a test adds
// one.
ProjectSpec projectOf(std::size_t clipCount, std::optional<std::string> transition,
                      std::optional<double> transitionDuration = std::nullopt) {
  ProjectSpec project;
  project.output = "out.mp4";
  project.clips.resize(clipCount, clipOf(4));
  project.transition = std::move(transition);
  project.transitionDuration = transitionDuration;
  return project;
}

// A given length is held between 0.1 and 2 s, and an absent one means 0.5. Infinity is limited
// like any large number, but NaN has no place in the range and counts as absent.
TEST(RenderDecisionsTest, DissolveLengthIsLimited) {
  const struct {
    std::optional<double> given;
    double expected;
  } cases[] = {
      {std::nullopt, 0.5},
      {5, 2.0},
      {1.25, 1.25},
      {0.05, 0.1},
      {-1, 0.1},
      {std::numeric_limits<double>::infinity(), 2.0},
      {std::numeric_limits<double>::quiet_NaN(), 0.5},
  };
  for (const auto& c : cases) EXPECT_EQ(dissolveLength(c.given), c.expected);
}

// A transition needs a cut, so with one clip both flags stay false. Only a dissolve makes clips
// overlap: "fade" with a length of 1.5 still has overlap 0, as the clips of a fade follow one
// another. Names are lower-cased but not trimmed, so " fade" is as unknown as "wipe".
TEST(RenderDecisionsTest, ResolvesTheTransitionByLowerCasedName) {
  const struct {
    const char* name;
    ProjectSpec project;
    bool dissolve, fade;
    double overlap;
  } cases[] = {
      {"Dissolve, three clips", projectOf(3, "Dissolve"), true, false, 0.5},
      {"DISSOLVE with a length", projectOf(3, "DISSOLVE", 1.25), true, false, 1.25},
      {"dissolve, one clip", projectOf(1, "dissolve"), false, false, 0},
      {"fade, two clips", projectOf(2, "fade", 1.5), false, true, 0},
      {"Fade, two clips", projectOf(2, "Fade"), false, true, 0},
      {"fade, one clip", projectOf(1, "fade"), false, false, 0},
      {"fade after a space", projectOf(2, " fade"), false, false, 0},
      {"absent", projectOf(2, std::nullopt, 1), false, false, 0},
      {"none with a length", projectOf(2, "none", 1), false, false, 0},
      {"empty", projectOf(2, ""), false, false, 0},
      {"unknown", projectOf(2, "wipe"), false, false, 0},
  };
  for (const auto& c : cases) {
    const Transition t = resolveTransition(c.project);
    EXPECT_EQ(t.isDissolve, c.dissolve) << c.name;
    EXPECT_EQ(t.isFade, c.fade) << c.name;
    EXPECT_EQ(t.overlap, c.overlap) << c.name;
  }
}

// One clip with visible text is enough, wherever it stands in the list. U+3000 is the ideographic
// space, so trimming has to go beyond ASCII here.
TEST(RenderDecisionsTest, ACaptionIsTextLeftAfterTrimming) {
  std::vector<ClipSpec> clips(3, clipOf(1));
  EXPECT_FALSE(hasCaptions(clips));
  clips[0].text = "   ";
  clips[1].text = "\n\u3000";
  EXPECT_FALSE(hasCaptions(clips));
  clips[2].text = "\n x";
  EXPECT_TRUE(hasCaptions(clips));
}

// The composition takes the measured size, or 1280x720 if nothing was measured, and the render
// size follows the aspect if one is given. A video composition is needed for a caption, a
// transition or a render size that differs from the measured one: 1920x1080 rendered at 9:16
// becomes 1080x1920 and needs it. With nothing measured, 1280x720 against 1080x1080 does not count
// as resizing.
TEST(RenderDecisionsTest, DecidesSizesAndTheVideoComposition) {
  const Transition none;
  const Transition dissolve{true, false, 0.5};
  const Transition fade{false, true, 0};
  const struct {
    const char* name;
    std::optional<std::string> aspect;
    bool caption;
    Transition transition;
    std::optional<Size> measured;
    Size composition, render;
    bool needed;
  } cases[] = {
      {"natural size kept",
       std::nullopt,
       false,
       none,
       Size{1920, 1080},
       {1920, 1080},
       {1920, 1080},
       false},
      {"already the aspect's size",
       "16:9",
       false,
       none,
       Size{1920, 1080},
       {1920, 1080},
       {1920, 1080},
       false},
      {"resized", "9:16", false, none, Size{1920, 1080}, {1920, 1080}, {1080, 1920}, true},
      {"caption", std::nullopt, true, none, Size{640, 480}, {640, 480}, {640, 480}, true},
      {"dissolve", std::nullopt, false, dissolve, Size{640, 480}, {640, 480}, {640, 480}, true},
      {"fade", std::nullopt, false, fade, Size{640, 480}, {640, 480}, {640, 480}, true},
      {"nothing measured",
       std::nullopt,
       false,
       none,
       std::nullopt,
       {1280, 720},
       {1280, 720},
       false},
      {"nothing measured, aspect given",
       "1:1",
       false,
       none,
       std::nullopt,
       {1280, 720},
       {1080, 1080},
       false},
      {"fractional size",
       std::nullopt,
       false,
       none,
       Size{1279.5, 719},
       {1279.5, 719},
       {1279.5, 719},
       false},
  };
  for (const auto& c : cases) {
    // The project itself names no transition, so the dissolve and fade rows can only get their
    // result from the argument passed to decideFrame().
    ProjectSpec project = projectOf(2, std::nullopt);
    project.aspect = c.aspect;
    // The text goes on the second clip, so looking at the first alone would miss it.
    if (c.caption) project.clips[1].text = "Hello";
    const FrameDecisions d = decideFrame(project, c.transition, c.measured);
    EXPECT_EQ(d.compositionSize.width, c.composition.width) << c.name;
    EXPECT_EQ(d.compositionSize.height, c.composition.height) << c.name;
    EXPECT_EQ(d.renderSize.width, c.render.width) << c.name;
    EXPECT_EQ(d.renderSize.height, c.render.height) << c.name;
    EXPECT_EQ(d.hasCaptions, c.caption) << c.name;
    EXPECT_EQ(d.needsVideoComposition, c.needed) << c.name;
  }
}

}  // namespace
}  // namespace corvana::render
