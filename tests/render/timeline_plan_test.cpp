/*
 * Checks how a list of clips is laid out on a timeline. planTimeline() turns the clips and a
 * wanted overlap into durations, starts, a total and a track count, and clipTiming() then takes
 * that plan and an index to give one clip its source range and place in ticks of 1/600 second. The
 * first test compares whole plans with worked figures, the second feeds in extreme numbers and
 * checks only what must hold for them, and the third follows three clips through both calls.
 */
#include "render/timeline_plan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace corvana::render {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Leaving out the speed means the clip has none set, which plans like a speed of 1.
ClipSpec clip(double duration, std::optional<double> speed = std::nullopt, double start = 0) {
  ClipSpec c;
  c.file = "a.mp4";
  c.start = start;
  c.duration = duration;
  c.speed = speed;
  return c;
}

struct PlanCase {
  const char* name;
  std::vector<ClipSpec> clips;
  double overlap;
  std::vector<double> durations;
  std::vector<double> starts;
  double total;
  int tracks;
};

TEST(TimelinePlanTest, PlacesClipsAfterSpeedAndOverlap) {
  // Speeds are held between 0.1 and 8 and source durations to at least 0.05 s, so the shortest
  // clip lasts 0.05 / 8 = 0.00625 s. Each start is the previous start plus its duration less the
  // overlap, never below 0: in the documented example 4.5 - 0.75 = 3.75, then 3.75 + 3 - 0.75 = 6,
  // and the total is 6 + 5 = 11.
  const PlanCase cases[] = {
      {"one clip", {clip(10)}, 0, {10}, {0}, 10, 1},
      {"double speed", {clip(10, 2)}, 0, {5}, {0}, 5, 1},
      {"speed above 8", {clip(10, 20)}, 0, {1.25}, {0}, 1.25, 1},
      {"speed below 0.1", {clip(10, 0.01)}, 0, {100}, {0}, 100, 1},
      {"speed 0", {clip(10, 0)}, 0, {100}, {0}, 100, 1},
      {"negative speed", {clip(10, -1)}, 0, {100}, {0}, 100, 1},
      {"speed exactly 1", {clip(3, 1)}, 0, {3}, {0}, 3, 1},
      {"short duration", {clip(0.01)}, 0, {0.05}, {0}, 0.05, 1},
      {"shortest possible", {clip(0.01, 10)}, 0, {0.00625}, {0}, 0.00625, 1},
      {"zero duration", {clip(0)}, 0, {0.05}, {0}, 0.05, 1},
      {"negative duration", {clip(-3)}, 0, {0.05}, {0}, 0.05, 1},
      {"three with a dissolve", {clip(4), clip(4), clip(4)}, 1, {4, 4, 4}, {0, 3, 6}, 10, 2},
      {"three without a transition", {clip(4), clip(4), clip(4)}, 0, {4, 4, 4}, {0, 4, 8}, 12, 1},
      {"the documented example",
       {clip(4.5), clip(6, 2, 12.25), clip(5, std::nullopt, 3)},
       0.75,
       {4.5, 3, 5},
       {0, 3.75, 6},
       11,
       2},
      {"first clip shorter than the overlap", {clip(0.5), clip(4)}, 2, {0.5, 4}, {0, 0}, 4, 2},
      {"last clip shorter than the overlap", {clip(4), clip(0.5)}, 1, {4, 0.5}, {0, 3}, 3.5, 2},
      {"no clips", {}, 0, {}, {}, 0, 1},
  };
  for (const auto& c : cases) {
    const TimelinePlan plan = planTimeline(c.clips, c.overlap);
    EXPECT_EQ(plan.durations, c.durations) << c.name;
    EXPECT_EQ(plan.starts, c.starts) << c.name;
    EXPECT_DOUBLE_EQ(plan.totalDuration, c.total) << c.name;
    EXPECT_EQ(plan.overlap, c.overlap) << c.name;
    EXPECT_EQ(plan.trackCount, c.tracks) << c.name;
  }
}

TEST(TimelinePlanTest, KeepsItsInvariantsForAnyValues) {
  const double values[] = {kNaN, kInf, -kInf, 1e308, -1e308, 1e-300, -0.0, 0.05, 2.5};
  const double overlaps[] = {0, 0.5, 2, kNaN, kInf, -1};
  for (double overlap : overlaps) {
    std::vector<ClipSpec> clips;
    // Every duration meets every speed, which gives 81 clips for each overlap; the duration also
    // serves as the start in the source.
    for (double duration : values) {
      for (double speed : values) clips.push_back(clip(duration, speed, duration));
    }
    const TimelinePlan plan = planTimeline(clips, overlap);
    ASSERT_EQ(plan.durations.size(), clips.size());
    ASSERT_EQ(plan.starts.size(), clips.size());
    EXPECT_EQ(plan.starts[0], 0);
    EXPECT_FALSE(std::isnan(plan.totalDuration));
    EXPECT_GE(plan.overlap, 0);
    // An overlap of NaN, infinity or -1 must come out as a finite number that is not negative.
    EXPECT_FALSE(std::isnan(plan.overlap) || std::isinf(plan.overlap));
    for (std::size_t i = 0; i < clips.size(); ++i) {
      // A comparison with NaN is false, so these two checks also catch a NaN.
      EXPECT_GE(plan.starts[i], 0) << "clip " << i << " overlap " << overlap;
      EXPECT_GE(plan.durations[i], 0.00625) << "clip " << i << " overlap " << overlap;
    }
  }
}

TEST(TimelinePlanTest, GivesEachClipItsSourceRangeAndPlace) {
  const std::vector<ClipSpec> clips{clip(0.01, 2, -1), clip(1, 3, 1.5), clip(2, 1, 0.001)};
  const TimelinePlan plan = planTimeline(clips, 0.1);
  struct Expected {
    double speed;
    std::int64_t start, length, scaled, at;  // in 1/600 s
    std::size_t track;
  };
  // The third clip starts 0.001 s into its source, 0.6 of a tick, which rounds to 1. Its place is
  // 200 / 600 - 0.1 s, or 140 ticks. Tracks alternate, so that overlapping neighbours never share
  // one.
  const Expected expected[] = {
      {2, 0, 30, 15, 0, 0},      // negative start from the beginning, 0.05 s of source
      {3, 900, 600, 200, 0, 1},  // starts at 0.025 - 0.1, clamped at 0
      {1, 1, 1200, 1200, 140, 0},
  };
  for (std::size_t i = 0; i < clips.size(); ++i) {
    const ClipTiming t = clipTiming(clips[i], plan, i);
    EXPECT_EQ(t.speed, expected[i].speed) << i;
    EXPECT_EQ(t.sourceRange.start, media::MediaTime::make(expected[i].start, 600)) << i;
    EXPECT_EQ(t.sourceRange.duration.value, expected[i].length) << i;
    EXPECT_EQ(t.scaledDuration.value, expected[i].scaled) << i;
    EXPECT_EQ(t.insertionTime, media::MediaTime::make(expected[i].at, 600)) << i;
    EXPECT_EQ(t.track, expected[i].track) << i;
    // The durations above are compared by value alone, which means nothing without the timescale.
    EXPECT_EQ(t.sourceRange.duration.timescale, 600) << i;
    EXPECT_EQ(t.scaledDuration.timescale, 600) << i;
  }
}

}  // namespace
}  // namespace corvana::render
