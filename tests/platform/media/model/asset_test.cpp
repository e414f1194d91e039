/*
 * Checks what an opened asset reports of fixture files: its tracks by media type, its length, and
 * each video's size, orientation and frame rate. Each test opens its own asset and reads the
 * properties from it. Opening hands back an object even on failure, so the error cases are read
 * from that same object.
 */
#include "platform/media/model/asset.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/run_tool.h"

namespace corvana::media {
namespace {

using testing::fixture;

TEST(AssetTest, ListsTracksByTypeInFileOrder) {
  const auto asset = Asset::open(fixture("basic.mp4"));
  ASSERT_TRUE(asset->isReadable());
  EXPECT_DOUBLE_EQ(asset->duration().seconds(), 2.0);
  ASSERT_EQ(asset->tracks(MediaType::video).size(), 1u);
  ASSERT_EQ(asset->tracks(MediaType::audio).size(), 1u);
  const auto video = asset->tracks(MediaType::video)[0];
  EXPECT_EQ(video.trackIndex, 0);
  EXPECT_EQ(video.codecName, "h264");
  EXPECT_DOUBLE_EQ(video.naturalSize.width, 320);
  EXPECT_DOUBLE_EQ(video.naturalSize.height, 240);
  EXPECT_TRUE(video.preferredTransform.isIdentity());
  EXPECT_DOUBLE_EQ(video.nominalFrameRate, 30);
  EXPECT_EQ(asset->tracks(MediaType::audio)[0].codecName, "aac");
}

TEST(AssetTest, ReadsThePhoneOrientation) {
  const auto video = Asset::open(fixture("portrait.mp4"))->tracks(MediaType::video).at(0);
  // A quarter turn: 0, 1, -1, 0 swaps the axes and negates one, and the shift of 240 brings the
  // picture back to coordinates from zero up.
  EXPECT_EQ(video.preferredTransform, (graphics::AffineTransform{0, 1, -1, 0, 240, 0}));
}

TEST(AssetTest, AppliesTheSampleAspectRatioToTheWidth) {
  const auto video = Asset::open(fixture("anamorphic.mp4"))->tracks(MediaType::video).at(0);
  EXPECT_DOUBLE_EQ(video.naturalSize.width, 320);
  EXPECT_DOUBLE_EQ(video.naturalSize.height, 120);
  EXPECT_DOUBLE_EQ(video.nominalFrameRate, 25);
}

TEST(AssetTest, SoundOnlyAndRawStreams) {
  const auto audio = Asset::open(fixture("audio.m4a"));
  EXPECT_TRUE(audio->tracks(MediaType::video).empty());
  EXPECT_EQ(audio->tracks(MediaType::audio).size(), 1u);
  // Two seconds at 30 frames a second are 60 frames; timed at 25 they would last 2.4 s, so a wrong
  // rate also fails the length check.
  const auto raw = Asset::open(fixture("raw.h264"));
  EXPECT_TRUE(raw->isReadable());
  // A raw stream states no length: its frames are counted.
  EXPECT_NEAR(raw->duration().seconds(), 2.0, 1e-6);
  EXPECT_FALSE(raw->hasTimestamps());
  ASSERT_EQ(raw->tracks(MediaType::video).size(), 1u);
  // Its rate is the stream's own, not the raw demuxer's default of 25.
  EXPECT_NEAR(raw->tracks(MediaType::video)[0].nominalFrameRate, 30.0, 1e-9);
}

TEST(AssetTest, AnUnreadableFileHasNoTracksAndKeepsTheReason) {
  const auto asset = Asset::open(fixture("missing.mp4"));
  EXPECT_FALSE(asset->isReadable());
  ASSERT_TRUE(asset->openError().has_value());
  EXPECT_EQ(asset->openError()->message, "No such file or directory");
  EXPECT_EQ(asset->openError()->kind, ErrorKind::cannotOpen);
  EXPECT_TRUE(asset->allTracks().empty());
  // The length is invalid rather than zero, so a failed open cannot pass for an empty file.
  EXPECT_FALSE(asset->duration().isValid());

  // A pipe that a command would have to read twice is refused, and says so
  // by its kind.
  testing::ScratchDir dir;
  const std::string pipe = dir.file("pipe");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // Nothing ever writes to this pipe, so a blocking open for reading would hang here: the refusal
  // has to come before that.
  const auto piped = Asset::open(pipe, files::InputReads::repeatedly);
  ASSERT_TRUE(piped->openError().has_value());
  EXPECT_EQ(piped->openError()->kind, ErrorKind::refused);
}

}  // namespace
}  // namespace corvana::media
