#include "platform/media/passthrough/passthrough_plan.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "support/run_tool.h"

namespace corvana::media {
namespace {

TimeRange seconds(double start, double duration) {
  return {MediaTime::fromSeconds(start), MediaTime::fromSeconds(duration)};
}

// Pieces as "outStart:srcStart-srcEnd", in seconds, then "|end".
std::string describe(const CopyTrack& track) {
  std::string text;
  for (const auto& piece : track.pieces) {
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%g:%g-%g ", piece.outputStart.seconds(),
                  piece.sourceRange.start.seconds(), piece.sourceRange.end().seconds());
    text += buffer;
  }
  char end[32];
  std::snprintf(end, sizeof end, "|%g", track.end.seconds());
  return text + end;
}

class PlanCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Video: the whole clip, a one-second gap, the whole clip again.
    ASSERT_TRUE(video->insertTimeRange(seconds(0, 2), clip, clipVideo, MediaTime::zero()));
    ASSERT_TRUE(video->insertTimeRange(seconds(0, 2), clip, clipVideo, MediaTime::fromSeconds(3)));
    // Audio: the first second only.
    ASSERT_TRUE(audio->insertTimeRange(seconds(0, 1), clip, clipAudio, MediaTime::zero()));
  }

  std::shared_ptr<const Asset> clip = Asset::open(testing::fixture("basic.mp4"));  // 2 s
  AssetTrack clipVideo = clip->tracks(MediaType::video).at(0);
  AssetTrack clipAudio = clip->tracks(MediaType::audio).at(0);
  Composition composition;
  CompositionTrack* video = composition.addMutableTrack(MediaType::video);
  CompositionTrack* audio = composition.addMutableTrack(MediaType::audio);
};

TEST_F(PlanCopyTest, WithoutARangeCopiesEveryTrackWhole) {
  const auto planned = planCopy(composition, std::nullopt);
  ASSERT_TRUE(planned) << planned.error().message;
  const std::vector<CopyTrack>& tracks = *planned;
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(describe(tracks[0]), "0:0-2 3:0-2 |5");
  // Sound ends with its track, before the picture.
  EXPECT_EQ(describe(tracks[1]), "0:0-1 |1");
}

TEST_F(PlanCopyTest, SoundLastsToTheEndOfItsTrackGapsIncluded) {
  // A source whose sound stops before the stretch taken of it: the rest of
  // the stretch is silence, within the range.
  ASSERT_TRUE(audio->insertTimeRange(seconds(0, 3), clip, clipAudio, MediaTime::fromSeconds(1)));
  const auto whole = planCopy(composition, std::nullopt);
  ASSERT_TRUE(whole) << whole.error().message;
  EXPECT_EQ(describe((*whole)[1]), "0:0-1 1:0-2 |4");
  const auto cut = planCopy(composition, seconds(0.5, 3));
  ASSERT_TRUE(cut) << cut.error().message;
  EXPECT_EQ(describe((*cut)[1]), "0:0.5-1 0.5:0-2 |3");
}

TEST_F(PlanCopyTest, ARangeClipsPiecesAndLeavesOutTracksWithNothingInIt) {
  const auto planned = planCopy(composition, seconds(1.5, 2.5));
  ASSERT_TRUE(planned) << planned.error().message;
  const std::vector<CopyTrack>& tracks = *planned;
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0].track, video);
  // The gap stays between the pieces; the track ends where the range does.
  EXPECT_EQ(describe(tracks[0]), "0:1.5-2 1.5:0-1 |2.5");
}

TEST_F(PlanCopyTest, RefusesAStretchedSegment) {
  video->scaleTimeRange(seconds(0, 2), MediaTime::fromSeconds(4));
  const auto planned = planCopy(composition, std::nullopt);
  ASSERT_FALSE(planned);
  EXPECT_NE(planned.error().message.find("basic.mp4"), std::string::npos)
      << planned.error().message;
}

}  // namespace
}  // namespace corvana::media
