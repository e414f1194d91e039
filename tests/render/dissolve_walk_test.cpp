/*
 * Turns timeline plans into layer segments and compares them with short text lines, so that a
 * whole timeline reads as one expected list. Clip lengths mostly go through planTimeline and
 * layerSegments, and the describe functions then print each segment's range, its top layer and, in
 * a dissolve, the layer beneath. There the incoming clip is on top and ramps from 0 to 1 over the
 * opaque outgoing one, with neighbouring clips on alternating tracks.
 */
#include "render/dissolve_walk.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace corvana::render {
namespace {

using media::MediaTime;

std::string seconds(MediaTime t) {
  char text[32];
  // %g drops trailing zeros, which keeps the expected lines short, and rounds to six significant
  // digits, so smaller differences do not show in the text.
  std::snprintf(text, sizeof text, "%g", t.seconds());
  return text;
}

// A layer as "T<track>c<clip>" and its opacity: "@<time>" for a value set at
// a time, "0>1" or "1>0" for a ramp over the segment's own range.
std::string describe(const SegmentLayer& layer, const media::TimeRange& range) {
  std::string text = "T" + std::to_string(layer.track);
  for (const auto& change : layer.transforms) {
    text += 'c';
    text += std::to_string(change.clip);
  }
  if (const auto* value = std::get_if<OpacityValue>(&layer.opacity)) {
    // An opacity other than 1 adds words that no expected line contains, so a bare "@3" also
    // asserts full opacity.
    text += " @" + seconds(value->at) + (value->value == 1.0f ? "" : " not opaque");
  } else {
    const auto& ramp = std::get<OpacityRamp>(layer.opacity);
    text += " " + std::to_string(static_cast<int>(ramp.from)) + ">" +
            std::to_string(static_cast<int>(ramp.to));
    // A ramp must span exactly its segment; otherwise the extra words make the comparison fail.
    if (!(ramp.range.start == range.start && ramp.range.duration == range.duration)) {
      text += " on another range";
    }
  }
  return text;
}

std::vector<std::string> describe(const std::vector<LayerSegment>& segments) {
  std::vector<std::string> lines;
  for (const auto& s : segments) {
    std::string line =
        seconds(s.range.start) + "-" + seconds(s.range.end()) + " " + describe(s.top, s.range);
    if (s.bottom) line += " | " + describe(*s.bottom, s.range);
    lines.push_back(line);
  }
  return lines;
}

std::vector<ClipSpec> clipsOf(std::vector<double> durations) {
  std::vector<ClipSpec> clips;
  for (double d : durations) {
    ClipSpec clip;
    clip.file = "a.mp4";
    clip.duration = d;
    clips.push_back(clip);
  }
  return clips;
}

struct WalkCase {
  const char* name;
  std::vector<double> durations;
  double overlap;
  std::vector<std::string> segments;
};

TEST(DissolveWalkTest, WalksSinglesAndDissolvesInTimelineOrder) {
  // With an overlap of 1, clips of 4, 2.01 and 4 s start at 0, 3 and 3 + 2.01 - 1 = 4.01. The
  // middle clip is alone from 4 to 4.01, and such a stretch is left out at 0.01 and 0.02 s but
  // kept at 0.03 s. For 0.5 and 4 s with an overlap of 2, the second start would be -1.5 and is
  // held at 0.
  const WalkCase cases[] = {
      {"three clips of 4 s, 1 s dissolves",
       {4, 4, 4},
       1,
       {"0-3 T0c0 @0", "3-4 T1c1 0>1 | T0c0 @3", "4-6 T1c1 @4", "6-7 T0c2 0>1 | T1c1 @6",
        "7-10 T0c2 @7"}},
      {"clips of 1 s and 5 s",
       {1, 5},
       0.5,
       {"0-0.5 T0c0 @0", "0.5-1 T1c1 0>1 | T0c0 @0.5", "1-5.5 T1c1 @1"}},
      {"middle clip of 2.01 s leaves a gap",
       {4, 2.01, 4},
       1,
       {"0-3 T0c0 @0", "3-4 T1c1 0>1 | T0c0 @3", "4.01-5.01 T0c2 0>1 | T1c1 @4.01",
        "5.01-8.01 T0c2 @5.01"}},
      {"middle clip of exactly 2·o + 0.02 s still has no single stretch",
       {4, 2.02, 4},
       1,
       {"0-3 T0c0 @0", "3-4 T1c1 0>1 | T0c0 @3", "4.02-5.02 T0c2 0>1 | T1c1 @4.02",
        "5.02-8.02 T0c2 @5.02"}},
      {"middle clip of 2.03 s has one",
       {4, 2.03, 4},
       1,
       {"0-3 T0c0 @0", "3-4 T1c1 0>1 | T0c0 @3", "4-4.03 T1c1 @4", "4.03-5.03 T0c2 0>1 | T1c1 @4.03",
        "5.03-8.03 T0c2 @5.03"}},
      {"middle clip of 1.5 s makes dissolves overlap",
       {4, 1.5, 4},
       1,
       {"0-3 T0c0 @0", "3-4 T1c1 0>1 | T0c0 @3", "3.5-4.5 T0c2 0>1 | T1c1 @3.5",
        "4.5-7.5 T0c2 @4.5"}},
      {"first clip shorter than the overlap",
       {0.5, 4},
       2,
       {"0-2 T1c1 0>1 | T0c0 @0", "2-4 T1c1 @2"}},
      {"last clip shorter than the overlap",
       {4, 0.5},
       1,
       {"0-3 T0c0 @0", "3-3.5 T1c1 0>1 | T0c0 @3"}},
  };
  for (const auto& c : cases) {
    const TimelinePlan plan = planTimeline(clipsOf(c.durations), c.overlap);
    const auto segments = layerSegments(plan);
    EXPECT_EQ(describe(segments), c.segments) << c.name;
    for (const auto& s : segments) {
      // The printed seconds hide the timescale, so it is checked here.
      EXPECT_EQ(s.range.start.timescale, 600) << c.name;
      EXPECT_EQ(s.range.duration.timescale, 600) << c.name;
    }
  }
}

TEST(DissolveWalkTest, ASingleStretchStartingByAMillisecondSetsItsOpacityAtZero) {
  const struct {
    double overlap;  // the start of the second clip's single stretch
    MediaTime opacityAt;
  } cases[] = {{0.001, MediaTime::zero()}, {0.002, MediaTime::make(1, 600)}};
  for (const auto& c : cases) {
    // Filled in by hand with both clips starting at 0, so that the second clip's single stretch
    // starts at the overlap itself; 0.002 s is 1.2 ticks of 1/600 s, expected as 1.
    TimelinePlan plan;
    plan.durations = {1, 1};
    plan.starts = {0, 0};
    plan.overlap = c.overlap;
    plan.trackCount = 2;
    const auto segments = dissolveSegments(plan);
    ASSERT_EQ(segments.size(), 3u);
    // Segment 2 is the second clip alone, after the first clip's stretch and the dissolve.
    const auto* value = std::get_if<OpacityValue>(&segments[2].top.opacity);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->at, c.opacityAt) << c.overlap;
    EXPECT_EQ(value->at.timescale, c.opacityAt.timescale) << c.overlap;
  }
}

TEST(SingleSegmentTest, CoversTheTimelineOnTheFirstTrackWithEachClipsTransform) {
  const TimelinePlan plan = planTimeline(clipsOf({4, 4, 4}), 0);
  const auto segments = layerSegments(plan);
  ASSERT_EQ(segments.size(), 1u);
  const LayerSegment& s = segments[0];
  EXPECT_EQ(s.range.start, MediaTime::zero());
  // Three clips of 4 s make 12 s, or 7200 ticks; the transforms change every 2400.
  EXPECT_EQ(s.range.duration, MediaTime::make(7200, 600));
  EXPECT_FALSE(s.bottom);
  EXPECT_EQ(describe(s.top, s.range), "T0c0c1c2 @0");
  ASSERT_EQ(s.top.transforms.size(), 3u);
  EXPECT_EQ(s.top.transforms[0].at, MediaTime::zero());
  EXPECT_EQ(s.top.transforms[1].at, MediaTime::make(2400, 600));
  EXPECT_EQ(s.top.transforms[2].at, MediaTime::make(4800, 600));
}

TEST(SingleSegmentTest, OneClipWithADissolveHasNoDissolve) {
  ProjectSpec project;
  project.clips = clipsOf({3});
  const TimelinePlan plan = planTimeline(project.clips, 0);
  EXPECT_EQ(describe(layerSegments(plan)), (std::vector<std::string>{"0-3 T0c0 @0"}));
}

}  // namespace
}  // namespace corvana::render
