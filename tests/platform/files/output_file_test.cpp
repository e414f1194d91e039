/*
 * Exercises output handling against real files, links, folders and pipes in a scratch directory.
 * The path helpers remove, compare, resolve and vet paths; `TemporaryOutput` collects the bytes
 * beside the target and puts them in place on `commit`. A failed or omitted commit must leave the
 * directory as it was, so the tests list its entries afterwards. The interrupt tests check the
 * same clean-up when a signal ends the process.
 */
#include "platform/files/output_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/files/interrupt.h"
#include "support/run_tool.h"

namespace corvana::files {
namespace {

using testing::readFile;
using testing::ScratchDir;
using testing::writeFile;

TEST(RemoveIfExistsTest, RemovesOnlyRegularFilesAndLinks) {
  ScratchDir dir;
  writeFile(dir.file("plain"), "x");
  writeFile(dir.file("target"), "kept");
  // The link text is relative, so it resolves against the link's own folder, not the working
  // directory.
  ASSERT_EQ(symlink("target", dir.file("link").c_str()), 0);
  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);

  for (const char* name : {"plain", "link", "folder", "fifo", "nothing"}) {
    removeIfExists(dir.file(name));
  }
  // An empty path and the missing name above must both pass quietly. Of the five names, `plain`
  // and `link` go; removing the link leaves `target` and its text alone.
  removeIfExists("");
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"fifo", "folder", "target"}));
  EXPECT_EQ(readFile(dir.file("target")), "kept");
}

TEST(IsSameFileTest, ComparesByIdentityNotByText) {
  ScratchDir dir;
  writeFile(dir.file("a.mp4"), "x");
  // Same content as `a.mp4` but a separate file, so comparing bytes would wrongly call them the
  // same.
  writeFile(dir.file("b.mp4"), "x");
  ASSERT_EQ(symlink("a.mp4", dir.file("link.mp4").c_str()), 0);
  ASSERT_EQ(link(dir.file("a.mp4").c_str(), dir.file("hard.mp4").c_str()), 0);
  EXPECT_TRUE(isSameFile(dir.file("a.mp4"), dir.file("a.mp4")));
  EXPECT_TRUE(isSameFile(dir.file("a.mp4"), dir.path() + "/./a.mp4"));
  EXPECT_TRUE(isSameFile(dir.file("a.mp4"), dir.file("link.mp4")));
  EXPECT_TRUE(isSameFile(dir.file("a.mp4"), dir.file("hard.mp4")));
  EXPECT_FALSE(isSameFile(dir.file("a.mp4"), dir.file("b.mp4")));
  EXPECT_FALSE(isSameFile(dir.file("a.mp4"), dir.file("missing.mp4")));
}

TEST(ResolveWriteTargetTest, FollowsLinksToTheirFinalTarget) {
  ScratchDir dir;
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  ASSERT_EQ(symlink("sub/final.png", dir.file("first.png").c_str()), 0);
  // This second link is read relative to `sub`, where it lives: `first.png` leads to
  // `sub/final.png`, which leads to `sub/dangling.png`. That last file does not exist, and the
  // path is still resolved to it.
  ASSERT_EQ(symlink("dangling.png", dir.file("sub/final.png").c_str()), 0);
  EXPECT_EQ(resolveWriteTarget(dir.file("first.png")), dir.path() + "/sub/dangling.png");
  EXPECT_EQ(resolveWriteTarget(dir.file("plain.png")), dir.file("plain.png"));
}

TEST(TemporaryOutputTest, AppearsAtTheTargetOnlyWhenCommitted) {
  ScratchDir dir;
  writeFile(dir.file("out.png"), "old");
  {
    auto output = TemporaryOutput::create(dir.file("out.png"));
    ASSERT_TRUE(output) << output.error().message;
    ASSERT_TRUE(output->write("new", 3));
    EXPECT_EQ(readFile(dir.file("out.png")), "old");
    // The old target and the temporary file, which sits in the same directory. A reader sees the
    // old content until the commit.
    EXPECT_EQ(dir.entries().size(), 2u);
    const Status committed = output->commit();
    ASSERT_TRUE(committed) << committed.error().message;
  }
  EXPECT_EQ(readFile(dir.file("out.png")), "new");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.png"});
}

TEST(TemporaryOutputTest, IsRemovedWhenAbandonedOrWhenTheRenameFails) {
  ScratchDir dir;
  {
    auto output = TemporaryOutput::create(dir.file("out.mp4"));
    ASSERT_TRUE(output);
    ASSERT_TRUE(output->write("partial", 7));
  }
  // Leaving the scope destroyed the output without a commit, which removes the partial file.
  EXPECT_TRUE(dir.entries().empty());

  ASSERT_EQ(mkdir(dir.file("folder.mp4").c_str(), 0755), 0);
  auto output = TemporaryOutput::create(dir.file("folder.mp4"));
  ASSERT_TRUE(output);
  const Status committed = output->commit();
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error().kind, ErrorKind::refused);
  EXPECT_EQ(committed.error().message, dir.file("folder.mp4") + " is a directory");
  // `output` is still alive here, so the failed commit itself removed the temporary file rather
  // than leaving it to the destructor.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"folder.mp4"});
}

TEST(TemporaryOutputTest, NeverReplacesWhatIsNotARegularFileOrALink) {
  ScratchDir dir;
  writeFile(dir.file("plain"), "old");
  ASSERT_EQ(symlink("plain", dir.file("link").c_str()), 0);
  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0644), 0);
  // What a check says: nothing when it lets the path be, else its refusal.
  const auto said = [](const Status& status) {
    if (status) return std::string();
    EXPECT_EQ(status.error().kind, ErrorKind::refused);
    return status.error().message;
  };
  EXPECT_EQ(said(checkTarget(dir.file("plain"))), "");
  EXPECT_EQ(said(checkTarget(dir.file("link"))), "");
  // A path where nothing exists yet is acceptable, since the output will create it.
  EXPECT_EQ(said(checkTarget(dir.file("nothing"))), "");
  EXPECT_EQ(said(checkTarget(dir.file("folder"))), dir.file("folder") + " is a directory");
  EXPECT_EQ(said(checkTarget(dir.file("pipe"))), dir.file("pipe") + " is not a regular file");
  EXPECT_EQ(said(checkTarget("/dev/null")), "/dev/null is not a regular file");
  EXPECT_EQ(said(checkOutput("")), "no output file was given");
  EXPECT_EQ(said(checkOutput("/dev/null")), "/dev/null is not a regular file");
  EXPECT_EQ(said(checkOutput(dir.file("plain"))), "");

  // Creating the output succeeds even though the target is a pipe; the refusal comes from
  // `commit`. A caller that wants to fail before doing the work has to call the check first.
  auto output = TemporaryOutput::create(dir.file("pipe"));
  ASSERT_TRUE(output) << output.error().message;
  const Status committed = output->commit();
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error().kind, ErrorKind::refused);
  EXPECT_EQ(committed.error().message, dir.file("pipe") + " is not a regular file");
  EXPECT_TRUE(std::filesystem::is_fifo(dir.file("pipe")));
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"folder", "link", "pipe", "plain"}));
}

TEST(TemporaryOutputTest, ReportsTheTargetAndReasonWhenItCannotBeCreated) {
  ScratchDir dir;
  const auto output = TemporaryOutput::create(dir.file("missing/out.png"));
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error().kind, ErrorKind::writeFailed);
  // The message names the requested target, not the temporary file that could not be opened.
  EXPECT_EQ(output.error().message, dir.file("missing/out.png") + ": No such file or directory");
}

TEST(TemporaryOutputTest, KeepsAnExistingFilesPermissionBits) {
  ScratchDir dir;
  writeFile(dir.file("out.png"), "old");
  ASSERT_EQ(chmod(dir.file("out.png").c_str(), 0640), 0);
  auto output = TemporaryOutput::create(dir.file("out.png"));
  ASSERT_TRUE(output);
  // Needs the old file still in place to take its mode from, so it is called before `commit`
  // replaces that file.
  output->keepTargetPermissions();
  ASSERT_TRUE(output->commit());
  struct stat info {};
  ASSERT_EQ(stat(dir.file("out.png").c_str(), &info), 0);
  // The mask drops the file type bits from `st_mode` and leaves the permission and set-id bits to
  // compare.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST(InterruptDeathTest, RemovesTheTemporaryFileAndFailsWithThePrefix) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    ScratchDir dir;
    // The block runs in a child process, so the raised signal ends the child and not the suite.
    // `_Exit(7)` is reached only if the signal did not end it, and status 7 then fails the
    // expected 1. `_Exit` also skips destructors, so the output's own clean-up cannot hide a
    // handler that removed nothing.
    EXPECT_EXIT(
        {
          installInterruptHandling();
          setInterruptPrefix("export failed: ");
          auto output = TemporaryOutput::create(dir.file("out.mp4"));
          (void)output->write("partial", 7);
          raise(sig);
          std::_Exit(7);
        },
        ::testing::ExitedWithCode(1), "^export failed: interrupted\n$");
    EXPECT_TRUE(dir.entries().empty()) << sig;
  }
}

TEST(InterruptTest, IgnoresBrokenPipes) {
  installInterruptHandling();
  struct sigaction current {};
  // A null new action makes `sigaction` report the current one without changing it.
  sigaction(SIGPIPE, nullptr, &current);
  EXPECT_EQ(current.sa_handler, SIG_IGN);
}

}  // namespace
}  // namespace corvana::files
