/*
 * Checks how inserting, scaling and removing ranges rearrange the segments of a composition track,
 * and how a whole asset is laid into a composition. Most tests edit the fixture's track, then
 * compare its full segment list as one string, so a wrong split, shift or source range shows at
 * once. Edits within a test build on each other, so each expected string depends on the steps
 * before it.
 */
#include "platform/media/model/composition.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "support/run_tool.h"

namespace corvana::media {
namespace {

// Segments as "outStart-outEnd=srcStart-srcEnd" or "outStart-outEnd=gap", in seconds.
std::string describe(const CompositionTrack& track) {
  // %g keeps six significant digits and drops trailing zeros, so 0.125 prints whole but very small
  // differences don't show.
  std::string text;
  for (const auto& s : track.segments()) {
    char buffer[96];
    if (s.isEmpty()) {
      std::snprintf(buffer, sizeof buffer, "%g-%g=gap", s.target.start.seconds(),
                    s.target.end().seconds());
    } else {
      std::snprintf(buffer, sizeof buffer, "%g-%g=%g-%g", s.target.start.seconds(),
                    s.target.end().seconds(), s.sourceRange.start.seconds(),
                    s.sourceRange.end().seconds());
    }
    if (!text.empty()) text += ' ';
    text += buffer;
  }
  return text;
}

// The second argument is a length, not an end: seconds(0.5, 1) covers 0.5 to 1.5.
TimeRange seconds(double start, double duration) {
  return {MediaTime::fromSeconds(start), MediaTime::fromSeconds(duration)};
}

class CompositionTrackTest : public ::testing::Test {
 protected:
  bool insert(double start, double duration, double at) {
    return track->insertTimeRange(seconds(start, duration), clip, video, MediaTime::fromSeconds(at))
        .ok();
  }

  // Members initialise in declaration order, so clip must stand before video and composition
  // before track.
  std::shared_ptr<const Asset> clip = Asset::open(testing::fixture("basic.mp4"));  // 2 s
  AssetTrack video = clip->tracks(MediaType::video).at(0);
  Composition composition;
  CompositionTrack* track = composition.addMutableTrack(MediaType::video);
};

TEST_F(CompositionTrackTest, InsertionSplitsAndShiftsLaterMedia) {
  ASSERT_TRUE(insert(0, 2, 0));
  // The cut at 1 s moves source 1-2 to 2-3; nothing is overwritten, so the track grows from 2 s to
  // 3 s.
  ASSERT_TRUE(insert(0.5, 1, 1));
  EXPECT_EQ(describe(*track), "0-1=0-1 1-2=0.5-1.5 2-3=1-2");
  EXPECT_DOUBLE_EQ(track->duration().seconds(), 3);
}

TEST_F(CompositionTrackTest, InsertionPastTheEndPadsWithAGap) {
  ASSERT_TRUE(insert(0, 1, 0));
  ASSERT_TRUE(insert(0, 2, 3));
  EXPECT_EQ(describe(*track), "0-1=0-1 1-3=gap 3-5=0-2");
}

TEST_F(CompositionTrackTest, ARangePastTheSourcesEndLeavesAGapForTheMissingPart) {
  ASSERT_TRUE(insert(1, 3, 0));
  EXPECT_EQ(describe(*track), "0-1=1-2 1-3=gap");
  // A range wholly past the source's end still takes up its length, and the new gap stays separate
  // from the one before it.
  ASSERT_TRUE(insert(5, 1, 3));
  EXPECT_EQ(describe(*track), "0-1=1-2 1-3=gap 3-4=gap");
}

TEST_F(CompositionTrackTest, AnUnreadableSourceChangesNothing) {
  ASSERT_TRUE(insert(0, 1, 0));
  const auto missing = Asset::open(testing::fixture("missing.mp4"));
  // Inserting at zero would push the existing segment to 1-2 if the edit were applied before the
  // source failed.
  const Status inserted = track->insertTimeRange(seconds(0, 1), missing, video, MediaTime::zero());
  ASSERT_FALSE(inserted);
  EXPECT_NE(inserted.error().message.find("No such file or directory"), std::string::npos);
  EXPECT_EQ(describe(*track), "0-1=0-1");
}

TEST_F(CompositionTrackTest, ScalingStretchesTheRangeAndMovesWhatFollows) {
  ASSERT_TRUE(insert(0, 2, 0));
  ASSERT_TRUE(insert(0, 2, 2));
  track->scaleTimeRange(seconds(0, 2), MediaTime::fromSeconds(1));
  EXPECT_EQ(describe(*track), "0-1=0-2 1-3=0-2");
  track->scaleTimeRange(seconds(1, 2), MediaTime::fromSeconds(8));
  EXPECT_EQ(describe(*track), "0-1=0-2 1-9=0-2");
  // A range across a boundary splits the segments it cuts.
  track->scaleTimeRange(seconds(0.5, 1), MediaTime::fromSeconds(2));
  // The range 0.5-1.5 doubles in length. Its first half (source 1-2) fills 0.5-1.5; its second
  // half, where 8 s show 2 s of source, holds source 0-0.125 and fills 1.5-2.5. The remaining 7.5
  // s move on by 1 s.
  EXPECT_EQ(describe(*track), "0-0.5=0-1 0.5-1.5=1-2 1.5-2.5=0-0.125 2.5-10=0.125-2");
}

TEST_F(CompositionTrackTest, ScalingARangeThatHoldsNothingChangesNothing) {
  ASSERT_TRUE(insert(0, 1, 0));
  track->scaleTimeRange(seconds(5, 1), MediaTime::fromSeconds(3));
  track->scaleTimeRange(seconds(0, 0), MediaTime::fromSeconds(3));
  EXPECT_EQ(describe(*track), "0-1=0-1");
}

TEST_F(CompositionTrackTest, RemovingARangeCutsWhatItHoldsAndMovesWhatFollowsEarlier) {
  ASSERT_TRUE(insert(0, 2, 0));
  ASSERT_TRUE(insert(0, 1, 2));
  // Across a boundary: both segments are cut where the range meets them.
  track->removeTimeRange(seconds(1.5, 1));
  // What remains of the second segment, source 0.5-1, moves from 2.5-3 to 1.5-2.
  EXPECT_EQ(describe(*track), "0-1.5=0-1.5 1.5-2=0.5-1");
  // Past the end only what is there goes; a range that holds nothing does nothing.
  track->removeTimeRange(seconds(1, 5));
  track->removeTimeRange(seconds(3, 1));
  track->removeTimeRange(seconds(0.5, 0));
  EXPECT_EQ(describe(*track), "0-1=0-1");
}

TEST_F(CompositionTrackTest, NaturalSizeComesFromTheFirstClipAndSegmentsKeepTheirOrientation) {
  EXPECT_DOUBLE_EQ(track->naturalSize().width, 0);
  const auto portrait = Asset::open(testing::fixture("portrait.mp4"));
  const auto upright = portrait->tracks(MediaType::video).at(0);
  ASSERT_TRUE(track->insertTimeRange(seconds(0, 1), portrait, upright, MediaTime::fromSeconds(1)));
  ASSERT_TRUE(insert(0, 1, 2));
  EXPECT_DOUBLE_EQ(track->naturalSize().width, 320);
  // Segment 0 is the gap before the insertion at 1 s, so the portrait clip is segment 1. The width
  // above stays 320 although this transform swaps the axes.
  EXPECT_EQ(track->segments()[1].sourceTransform, (graphics::AffineTransform{0, 1, -1, 0, 240, 0}));
  EXPECT_TRUE(track->segments()[2].sourceTransform.isIdentity());
}

TEST(CompositionTest, FromAssetLaysEveryAudioAndVideoTrackInWhole) {
  const auto asset = Asset::open(testing::fixture("portrait.mp4"));
  const auto composition = Composition::fromAsset(asset);
  ASSERT_EQ(composition->allTracks().size(), 2u);
  const auto* video = composition->tracks(MediaType::video).at(0);
  EXPECT_EQ(describe(*video), "0-2=0-2");
  EXPECT_EQ(video->preferredTransform(), (graphics::AffineTransform{0, 1, -1, 0, 240, 0}));
  EXPECT_NEAR(composition->duration().seconds(), 2, 0.03);
}

}  // namespace
}  // namespace corvana::media
