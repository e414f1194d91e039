/*
 * Runs the output-file helpers on real files, links, directories and FIFOs in a scratch directory,
 * then checks the returned text and what is left on disk. A TemporaryOutput goes through create,
 * write and commit: until commit the bytes sit in a second directory entry and the target stays as
 * it was. Leaving scope without a commit, a refused commit and an interrupting signal must each
 * leave no temporary behind. The kind of target is checked at commit, so create succeeds even
 * where a directory or FIFO holds the name.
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
  ASSERT_EQ(symlink("target", dir.file("link").c_str()), 0);
  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);

  // Removing "link" must unlink the name itself and not follow it, which is why "target" and its
  // contents are checked afterwards. "nothing" does not exist and has to pass quietly.
  for (const char* name : {"plain", "link", "folder", "fifo", "nothing"}) {
    removeIfExists(dir.file(name));
  }
  removeIfExists("");
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"fifo", "folder", "target"}));
  EXPECT_EQ(readFile(dir.file("target")), "kept");
}

TEST(IsSameFileTest, ComparesByIdentityNotByText) {
  ScratchDir dir;
  writeFile(dir.file("a.mp4"), "x");
  // Same contents as a.mp4 in a separate file, so comparing by contents would wrongly report a
  // match.
  writeFile(dir.file("b.mp4"), "x");
  ASSERT_EQ(symlink("a.mp4", dir.file("link.mp4").c_str()), 0);
  // A hard link is a second name for one inode. Resolving paths cannot reveal that, so the check
  // needs the identity of the file itself.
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
  // Each link is relative to the directory that holds it, so this one leads to sub/dangling.png
  // and not to dangling.png at the top. The final file does not exist, and resolving must still
  // return its path.
  ASSERT_EQ(symlink("dangling.png", dir.file("sub/final.png").c_str()), 0);
  EXPECT_EQ(resolveWriteTarget(dir.file("first.png")), dir.path() + "/sub/dangling.png");
  EXPECT_EQ(resolveWriteTarget(dir.file("plain.png")), dir.file("plain.png"));
}

TEST(TemporaryOutputTest, AppearsAtTheTargetOnlyWhenCommitted) {
  ScratchDir dir;
  writeFile(dir.file("out.png"), "old");
  std::string error;
  {
    auto output = TemporaryOutput::create(dir.file("out.png"), error);
    ASSERT_TRUE(output) << error;
    ASSERT_TRUE(output->write("new", 3, error));
    EXPECT_EQ(readFile(dir.file("out.png")), "old");
    // The old target and the temporary, which sits in the same directory so that a rename can
    // replace the target in one step.
    EXPECT_EQ(dir.entries().size(), 2u);
    ASSERT_TRUE(output->commit(error)) << error;
  }
  // The object has been destroyed by now, so this also shows that its cleanup leaves a committed
  // file alone.
  EXPECT_EQ(readFile(dir.file("out.png")), "new");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.png"});
}

TEST(TemporaryOutputTest, IsRemovedWhenAbandonedOrWhenTheRenameFails) {
  ScratchDir dir;
  std::string error;
  {
    auto output = TemporaryOutput::create(dir.file("out.mp4"), error);
    ASSERT_TRUE(output);
    ASSERT_TRUE(output->write("partial", 7, error));
  }
  EXPECT_TRUE(dir.entries().empty());

  ASSERT_EQ(mkdir(dir.file("folder.mp4").c_str(), 0755), 0);
  auto output = TemporaryOutput::create(dir.file("folder.mp4"), error);
  ASSERT_TRUE(output);
  EXPECT_FALSE(output->commit(error));
  EXPECT_EQ(error, dir.file("folder.mp4") + " is a directory");
  // The output is still in scope here, so the failed commit itself removed the temporary, not the
  // destructor.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"folder.mp4"});
}

TEST(TemporaryOutputTest, NeverReplacesWhatIsNotARegularFileOrALink) {
  ScratchDir dir;
  writeFile(dir.file("plain"), "old");
  ASSERT_EQ(symlink("plain", dir.file("link").c_str()), 0);
  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0644), 0);
  // The result is the reason for refusing, and empty text means the target is acceptable. A name
  // that does not exist yet is acceptable too.
  EXPECT_EQ(refusedTarget(dir.file("plain")), "");
  EXPECT_EQ(refusedTarget(dir.file("link")), "");
  EXPECT_EQ(refusedTarget(dir.file("nothing")), "");
  EXPECT_EQ(refusedTarget(dir.file("folder")), dir.file("folder") + " is a directory");
  EXPECT_EQ(refusedTarget(dir.file("pipe")), dir.file("pipe") + " is not a regular file");
  EXPECT_EQ(refusedTarget("/dev/null"), "/dev/null is not a regular file");
  EXPECT_EQ(unusableOutput(""), "no output file was given");
  EXPECT_EQ(unusableOutput("/dev/null"), "/dev/null is not a regular file");
  EXPECT_EQ(unusableOutput(dir.file("plain")), "");

  std::string error;
  auto output = TemporaryOutput::create(dir.file("pipe"), error);
  ASSERT_TRUE(output) << error;
  EXPECT_FALSE(output->commit(error));
  EXPECT_EQ(error, dir.file("pipe") + " is not a regular file");
  EXPECT_TRUE(std::filesystem::is_fifo(dir.file("pipe")));
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"folder", "link", "pipe", "plain"}));
}

TEST(TemporaryOutputTest, ReportsTheTargetAndReasonWhenItCannotBeCreated) {
  ScratchDir dir;
  std::string error;
  EXPECT_FALSE(TemporaryOutput::create(dir.file("missing/out.png"), error));
  // The message names the path that was asked for, not the temporary's own name.
  EXPECT_EQ(error, dir.file("missing/out.png") + ": No such file or directory");
}

TEST(TemporaryOutputTest, KeepsAnExistingFilesPermissionBits) {
  ScratchDir dir;
  writeFile(dir.file("out.png"), "old");
  // New files commonly get 0600 or 0644, so finding 0640 at the end means the bits came from the
  // old file.
  ASSERT_EQ(chmod(dir.file("out.png").c_str(), 0640), 0);
  std::string error;
  auto output = TemporaryOutput::create(dir.file("out.png"), error);
  ASSERT_TRUE(output);
  output->keepTargetPermissions();
  ASSERT_TRUE(output->commit(error));
  struct stat info {};
  ASSERT_EQ(stat(dir.file("out.png").c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST(InterruptDeathTest, RemovesTheTemporaryFileAndFailsWithThePrefix) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    ScratchDir dir;
    // The statement runs in a child process, so its handlers and its death do not touch the test
    // run. The handler ends the child before the output's destructor can run, so removing the file
    // is the handler's work. Exit code 7 would mean that raise returned.
    EXPECT_EXIT(
        {
          installInterruptHandling();
          setInterruptPrefix("export failed: ");
          std::string error;
          auto output = TemporaryOutput::create(dir.file("out.mp4"), error);
          output->write("partial", 7, error);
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
  // With a null new action, sigaction only reads the current one.
  sigaction(SIGPIPE, nullptr, &current);
  EXPECT_EQ(current.sa_handler, SIG_IGN);
}

}  // namespace
}  // namespace corvana::files
