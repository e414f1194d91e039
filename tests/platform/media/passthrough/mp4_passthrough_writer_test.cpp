#include <gtest/gtest.h>

#include <algorithm>

#include "commands/written_media.h"
#include "platform/media/mp4/mp4_box.h"
#include "support/run_tool.h"

namespace corvana::testing {
namespace {

using media::mp4::Box;
using media::mp4::fourcc;
using media::mp4::readBig;

// The file's top-level boxes, with containers parsed; the media data box's
// payload is returned separately.
std::vector<Box> boxesOf(const std::string& path, std::string* mediaData = nullptr) {
  const std::string bytes = readFile(path);
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::vector<Box> boxes;
  EXPECT_TRUE(media::mp4::parseBoxes(data, bytes.size(), boxes)) << path;
  if (mediaData != nullptr) {
    for (const auto& box : boxes) {
      if (box.type == fourcc("mdat")) mediaData->assign(box.payload.begin(), box.payload.end());
    }
  }
  return boxes;
}

std::vector<std::uint32_t> types(const std::vector<Box>& boxes) {
  std::vector<std::uint32_t> result;
  for (const auto& box : boxes) result.push_back(box.type);
  return result;
}

// Entries of the n-th track's edit list.
std::size_t editCount(std::vector<Box>& boxes, int track) {
  for (auto& box : boxes) {
    if (box.type != fourcc("moov")) continue;
    for (auto& trak : box.children) {
      if (trak.type != fourcc("trak") || track-- != 0) continue;
      const Box* elst = trak.find({fourcc("edts"), fourcc("elst")});
      return elst ? static_cast<std::size_t>(readBig(elst->payload.data() + 4, 4)) : 0;
    }
  }
  return 0;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::vector<std::uint32_t> kIndexFirst = {fourcc("ftyp"), fourcc("moov"), fourcc("mdat")};

TEST(Mp4PassthroughWriterTest, CopiesTheMediaDataAsTheSourceHoldsIt) {
  ScratchDir dir;
  const std::string out = dir.file("whole.mp4");
  const auto result = runTool({"trim", fixture("mp4_source.mp4"), out, "0", "10"});
  ASSERT_EQ(result.status, 0) << result.err;
  std::string copied, original;
  EXPECT_EQ(types(boxesOf(out, &copied)), kIndexFirst);
  boxesOf(fixture("mp4_source.mp4"), &original);
  // Every sample of both tracks, interleaved as in the source: the same bytes.
  EXPECT_EQ(copied.size(), original.size());
  EXPECT_TRUE(copied == original);
}

// A file that was itself cut between key frames holds frames before its
// start. As a later input of a join they get media time of their own, which
// the edit list skips, instead of being squeezed in before the seam. The
// sound gets the same time (the source's own sound from before the cut), so
// that players which read the media straight through stay in step.
TEST(Mp4PassthroughWriterTest, ALaterInputCutBetweenKeyFramesJoinsFrameExactly) {
  ScratchDir dir;
  const std::string out = dir.file("joined.mp4");
  const auto result = runTool(
      {"join", out, fixture("mp4_source.mp4"), fixture("mp4_cut.mp4"), fixture("mp4_cut.mp4")});
  ASSERT_EQ(result.status, 0) << result.err;
  const auto source = videoHashes(fixture("mp4_source.mp4"));
  const auto cut = videoHashes(fixture("mp4_cut.mp4"));
  ASSERT_FALSE(cut.empty());
  EXPECT_EQ(videoHashes(out), source + cut + cut);
  auto boxes = boxesOf(out);
  EXPECT_EQ(types(boxes), kIndexFirst);
  EXPECT_EQ(editCount(boxes, 0), 3u);
  EXPECT_EQ(editCount(boxes, 1), 3u);
  const auto straightThrough = [&](const std::string& stream) {
    return std::atof(runProgram(onPath("ffprobe"),
                                {"-v", "error", "-ignore_editlist", "1", "-select_streams", stream,
                                 "-show_entries", "stream=duration", "-of", "csv=p=0", out})
                         .out.c_str());
  };
  EXPECT_NEAR(straightThrough("v:0"), straightThrough("a:0"), 0.1);
}

// Its movie box lists no sample: the index is read from its fragments, and
// the copy is written from it like any other.
TEST(Mp4PassthroughWriterTest, AFragmentedInputIsCopiedFromItsFragmentsIndex) {
  ScratchDir dir;
  const std::string out = dir.file("cut.mp4");
  const auto result = runTool({"trim", fixture("mp4_fragmented.mp4"), out, "0.5", "1.2"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "1.20\n");
  EXPECT_EQ(types(boxesOf(out)), kIndexFirst);
  const auto frames = videoHashes(out);
  const auto source = videoHashes(fixture("mp4_fragmented.mp4"));
  ASSERT_EQ(frames.size(), 36u);
  EXPECT_NE(std::search(source.begin(), source.end(), frames.begin(), frames.end()), source.end());
  EXPECT_NEAR(probeSeconds(out, "format=duration"), 1.2, 0.001);
}

}  // namespace
}  // namespace corvana::testing
