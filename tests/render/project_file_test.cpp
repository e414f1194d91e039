/*
 * Loads project files from a scratch directory and checks the result or the exact message.
 * readProjectFile() turns a path into text under a size limit, and loadProject() adds decoding and
 * the demand for at least one clip. Read failures, bad JSON and an empty clip list each get their
 * own wording.
 */
#include "render/project_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/run_tool.h"

namespace corvana::render {
namespace {

using testing::ScratchDir;
using testing::writeFile;

const char* const kProject =
    R"({"output": "out.mp4", "clips": [{"file": "a.mp4", "start": 0, "duration": 1}]})";

TEST(ProjectFileTest, LoadsAProjectFromItsFile) {
  ScratchDir dir;
  writeFile(dir.file("p.json"), kProject);
  const auto load = loadProject(dir.file("p.json"));
  ASSERT_TRUE(load) << load.error().message;
  EXPECT_EQ(load->output, "out.mp4");
  EXPECT_EQ(load->clips.size(), 1u);
}

// no-output.json also has an empty clip list, yet the missing member is reported: decoding fails
// before the clips are counted. In broken.json the single brace is column 1, so the end of input
// is met at column 2.
TEST(ProjectFileTest, NamesWhatFailedInEachMessage) {
  ScratchDir dir;
  ASSERT_EQ(mkdir(dir.file("folder.json").c_str(), 0755), 0);
  writeFile(dir.file("empty-clips.json"), R"({"output": "out.mp4", "clips": []})");
  writeFile(dir.file("no-output.json"), R"({"clips": []})");
  writeFile(dir.file("broken.json"), "{");
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {dir.file("missing.json"),
       "cannot read project: " + dir.file("missing.json") + ": No such file or directory"},
      {dir.file("folder.json"),
       "cannot read project: " + dir.file("folder.json") + ": Is a directory"},
      {dir.file("empty-clips.json"), "no clips"},
      {dir.file("no-output.json"), "bad project json: missing required member \"output\""},
      {dir.file("broken.json"),
       "bad project json: parse error at line 1, column 2: syntax error while parsing object key "
       "- unexpected end of input; expected string literal"},
  };
  for (const auto& c : cases) {
    const auto load = loadProject(c.path);
    ASSERT_FALSE(load) << c.path;
    EXPECT_EQ(load.error().message, c.message);
  }
}

TEST(ProjectFileTest, RefusesMoreThanSixteenMebibytes) {
  ScratchDir dir;
  // A project padded with white space to exactly the limit still loads.
  std::string atLimit = kProject;
  // Trailing spaces are legal after a JSON document, so only the size changes and the text still
  // decodes.
  atLimit.resize(kMaxProjectFileBytes, ' ');
  writeFile(dir.file("at-limit.json"), atLimit);
  EXPECT_TRUE(loadProject(dir.file("at-limit.json")));

  // One byte more is refused from its size, without reading it.
  writeFile(dir.file("over.json"), "");
  // truncate() extends the empty file without writing 16 MiB of data.
  ASSERT_EQ(truncate(dir.file("over.json").c_str(), kMaxProjectFileBytes + 1), 0);
  EXPECT_EQ(readProjectFile(dir.file("over.json")).error().message,
            dir.file("over.json") + ": too large (more than 16 MiB)");

  // An endless stream is cut off at the limit.
  EXPECT_EQ(readProjectFile("/dev/zero").error().message,
            "/dev/zero: too large (more than 16 MiB)");
}

// A pipe has no size to ask for beforehand, so the reader must go on until the end of input.
TEST(ProjectFileTest, ReadsStreamsToTheirEnd) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string text = kProject;
  ASSERT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  // Without closing the write end the reader would wait for more data and never see the end.
  close(fds[1]);
  // The path names the open descriptor, so fds[0] may be closed only after the read.
  const auto read = readProjectFile("/dev/fd/" + std::to_string(fds[0]));
  close(fds[0]);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, text);
}

}  // namespace
}  // namespace corvana::render
