/*
 * Runs the frame command as a separate process on fixture movies and checks its exit status, its
 * two output streams and what it leaves in a scratch directory. Pictures are judged by their
 * pixels: decodePng has ffmpeg turn the PNG into raw RGB bytes, and clockFrame turns the grey at
 * the centre into a frame number, which shows which frame was taken. ffmpeg and ffprobe must be on
 * the search path.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <sstream>

#include "support/run_tool.h"

namespace corvana::testing {
namespace {

struct Picture {
  int width = 0;
  int height = 0;
  std::string rgb;

  // Pixels lie row by row, three bytes each: in a picture 120 wide, (30, 40) starts at byte (40 *
  // 120 + 30) * 3 = 14490. The point must lie inside the picture.
  std::array<int, 3> at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    // Where char is signed, a full 255 would read as -1 without the cast.
    return {static_cast<unsigned char>(rgb[i]), static_cast<unsigned char>(rgb[i + 1]),
            static_cast<unsigned char>(rgb[i + 2])};
  }
};

// Another command-line program, found on the search path.
ToolResult runOther(const std::string& program, const std::vector<std::string>& args) {
  // env takes the program's name as its first argument and does the path search.
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  return runProgram("/usr/bin/env", all);
}

// Decoded by the ffmpeg CLI, as a user would look at it.
Picture decodePng(const std::string& path) {
  const auto result = runOther(
      "ffmpeg", {"-nostdin", "-v", "error", "-i", path, "-f", "image2pipe", "-c:v", "ppm", "-"});
  Picture picture;
  std::istringstream header(result.out);
  std::string magic;
  int maximum = 0;
  header >> magic >> picture.width >> picture.height >> maximum;
  // Output left empty by a failed ffmpeg ends here too, since magic then stays empty.
  if (magic != "P6" || maximum != 255) return {};
  // Exactly one whitespace byte parts the header from the pixels. Skipping more could swallow
  // pixel bytes that happen to equal whitespace.
  header.get();
  picture.rgb = result.out.substr(static_cast<std::size_t>(header.tellg()));
  if (picture.rgb.size() != static_cast<std::size_t>(picture.width) * picture.height * 3) return {};
  return picture;
}

// Frame n of frame_clock.mp4 is a grey of luma 16 + 2n.
int clockFrame(const Picture& picture) {
  const int red = picture.at(picture.width / 2, picture.height / 2)[0];
  // Undoes the stretch of luma 16..235 to 0..255. Frame 30 has luma 76, shown as red 70, and 70 *
  // 219 / 255 / 2 = 30.06 gives 30. A red value off by one moves the result by only 0.43 frames,
  // so rounding absorbs it.
  return static_cast<int>(std::lround(red * 219.0 / 255.0 / 2.0));
}

// The clock runs at 30 frames a second, so the hexadecimal "0x1p0", which is 1, means frame 30.
// "1.9" would be frame 57 exactly, but the key frame 60 is expected.
struct TimeCase {
  std::string text;
  int frame;
};

// GoogleTest calls this to name a failing case; the brackets make an empty text or a leading space
// visible.
void PrintTo(const TimeCase& c, std::ostream* os) {
  *os << "[" << c.text << "]";
}

class FrameTimeTest : public ::testing::TestWithParam<TimeCase> {};

TEST_P(FrameTimeTest, TakesTheFrameAtTheTimeOrAtZero) {
  ScratchDir dir;
  const auto result =
      runTool({"frame", fixture("frame_clock.mp4"), dir.file("out.png"), GetParam().text});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "ok\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(clockFrame(decodePng(dir.file("out.png"))), GetParam().frame);
}

// Texts that are not a number, negative times and not-a-number mean time 0.
// Key frames lie at 0, 1 and 2 s, so a time near one is served from it.
INSTANTIATE_TEST_SUITE_P(Cases, FrameTimeTest,
                         ::testing::Values(TimeCase{"abc", 0}, TimeCase{"", 0}, TimeCase{" 2", 0},
                                           TimeCase{"2s", 0}, TimeCase{"-1", 0}, TimeCase{"nan", 0},
                                           TimeCase{"-inf", 0}, TimeCase{"2", 60},
                                           TimeCase{"0x1p0", 30}, TimeCase{"1.9", 60}));

TEST(FrameCommandTest, TurnsAPhoneRecordingUprightIntoAnRgbPng) {
  ScratchDir dir;
  const auto result =
      runTool({"frame", fixture("frame_quadrants_turned.mp4"), dir.file("out.png"), "0.5"});
  ASSERT_EQ(result.status, 0) << result.err;
  const auto probe =
      runOther("ffprobe", {"-v", "error", "-show_entries", "stream=codec_name,pix_fmt,width,height",
                           "-of", "csv=p=0", dir.file("out.png")});
  // ffprobe prints fields in its own order, not the requested one, so pix_fmt comes last.
  EXPECT_EQ(probe.out, "png,120,160,rgb24\n");

  // Stored red | green over blue | white, turned clockwise by a quarter.
  const Picture picture = decodePng(dir.file("out.png"));
  ASSERT_EQ(picture.width, 120);
  const std::array<int, 3> blue{0, 0, 255}, red{255, 0, 0}, white{255, 255, 255}, green{0, 255, 0};
  // Each point is the centre of a 60 x 80 quadrant, far from the blurred edges. The turn brings
  // the stored bottom left, blue, to the top left.
  const std::pair<std::array<int, 3>, std::array<int, 3>> expected[] = {
      {picture.at(30, 40), blue},
      {picture.at(90, 40), red},
      {picture.at(30, 120), white},
      {picture.at(90, 120), green}};
  for (const auto& [got, want] : expected) {
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 8);
  }
}

TEST(FrameCommandTest, ReplacesAnExistingFileKeepingItsPermissions) {
  ScratchDir dir;
  writeFile(dir.file("out.png"), "old");
  // Under the common umask 022 a newly created file would get 0644, so 0640 shows that the old
  // mode was carried over.
  ASSERT_EQ(chmod(dir.file("out.png").c_str(), 0640), 0);
  const auto result = runTool({"frame", fixture("frame_clock.mp4"), dir.file("out.png"), "1"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(clockFrame(decodePng(dir.file("out.png"))), 30);
  struct stat info {};
  ASSERT_EQ(stat(dir.file("out.png").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  // Also shows that no temporary file stays behind.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.png"});
}

TEST(FrameCommandTest, WritesThroughALinkAtTheOutputPath) {
  ScratchDir dir;
  writeFile(dir.file("picture.png"), "old");
  ASSERT_EQ(symlink("picture.png", dir.file("link.png").c_str()), 0);
  const auto result = runTool({"frame", fixture("frame_clock.mp4"), "link.png", "2"}, dir.path());
  ASSERT_EQ(result.status, 0) << result.err;
  struct stat info {};
  // lstat looks at the link itself, where stat would follow it and report the picture.
  ASSERT_EQ(lstat(dir.file("link.png").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(clockFrame(decodePng(dir.file("picture.png"))), 60);
}

TEST(FrameCommandTest, AMissingDirectoryFailsTheWrite) {
  ScratchDir dir;
  const std::string output = dir.file("missing/out.png");
  const auto result = runTool({"frame", fixture("frame_clock.mp4"), output, "1"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "frame failed: " + output + ": No such file or directory\n");
  EXPECT_EQ(result.out, "");
  // The missing directory must not be created either.
  EXPECT_TRUE(dir.entries().empty());
}

TEST(FrameCommandTest, FailuresBeforeTheWriteLeaveTheOutputAlone) {
  struct Case {
    std::string input;
    std::string time;
    std::string message;
  };
  const Case cases[] = {
      {fixture("missing.mp4"), "0",
       "frame failed: cannot open " + fixture("missing.mp4") + ": No such file or directory"},
      {fixture("text.txt"), "0",
       "frame failed: cannot open " + fixture("text.txt") +
           ": Invalid data found when processing input"},
      {fixture("audio.m4a"), "0", "frame failed: " + fixture("audio.m4a") + " has no video track"},
      {fixture("frame_clock.mp4"), "9",
       "frame failed: time 9.00 s is past the end of the video (it ends at 3.00 s)"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    // The old content is a marker: an output truncated or removed before the failure would show.
    writeFile(dir.file("out.png"), "old");
    const auto result = runTool({"frame", c.input, dir.file("out.png"), c.time});
    EXPECT_EQ(result.status, 1) << c.input;
    EXPECT_EQ(result.err, c.message + "\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(readFile(dir.file("out.png")), "old") << c.input;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.png"}) << c.input;
  }
}

TEST(FrameCommandTest, RefusesAnOutputThatIsItsInput) {
  ScratchDir dir;
  const std::string movie = readFile(fixture("frame_clock.mp4"));
  writeFile(dir.file("in.mp4"), movie);
  ASSERT_EQ(symlink("in.mp4", dir.file("link.png").c_str()), 0);
  // Three spellings of one file, the last through a link, so comparing the path texts would not be
  // enough.
  for (const std::string output : {"in.mp4", "./in.mp4", "link.png"}) {
    const auto result = runTool({"frame", "in.mp4", output, "1"}, dir.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "output is also an input: " + output + "\n");
    EXPECT_EQ(result.out, "");
  }
  EXPECT_EQ(readFile(dir.file("in.mp4")), movie);
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.mp4", "link.png"}));
}

}  // namespace
}  // namespace corvana::testing
