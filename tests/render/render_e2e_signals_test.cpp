// The render command under signals: interrupted, it removes its partial
// file and says so; with its standard error closed, it still finishes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "render/render_e2e_support.h"

extern char** environ;

namespace corvana::testing {
namespace {

// Starts `render project.json` plus `flags` in `directory`, with standard
// output and error on the descriptors given and the signals it handles at
// their default actions, as from a shell, whatever this process ignores.
pid_t startRender(const std::string& directory, const std::vector<std::string>& flags, int out,
                  int err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> storage{CORVANA_CLIP_BINARY, "render", "project.json"};
  storage.insert(storage.end(), flags.begin(), flags.end());
  std::vector<char*> argv;
  for (auto& a : storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return rc == 0 ? pid : -1;
}

int exitStatus(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool hasPartialFile(const ScratchDir& dir) {
  for (const std::string& name : dir.entries()) {
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0) return true;
  }
  return false;
}

TEST(RenderE2eSignals, AnInterruptedRenderLeavesNothingBehind) {
  ScratchDir dir, logs;
  writeFile(dir.file("out.mp4"), "an old output");
  // Large frames, so that the export is still running when it is stopped.
  writeFile(
      dir.file("project.json"),
      Json{{"output", "out.mp4"}, {"aspect", "16:9"}, {"clips", {clipOf("engine_red.mp4", 0, 2)}}}
          .dump());
  const int out = open(logs.file("out").c_str(), O_WRONLY | O_CREAT, 0644);
  const int err = open(logs.file("err").c_str(), O_WRONLY | O_CREAT, 0644);
  const pid_t pid = startRender(dir.path(), {}, out, err);
  close(out);
  close(err);
  ASSERT_GT(pid, 0);

  // Stopped once it is writing; the wait is bounded only so that a broken
  // tool cannot hang the suite.
  bool writing = false;
  for (int i = 0; i < 6000 && !writing; ++i) {
    writing = hasPartialFile(dir);
    if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (waitpid(pid, nullptr, WNOHANG) == pid) FAIL() << "the render ended before its signal";
  }
  ASSERT_TRUE(writing);
  kill(pid, SIGINT);
  EXPECT_EQ(exitStatus(pid), 1);
  EXPECT_EQ(readFile(logs.file("out")), "");
  EXPECT_EQ(readFile(logs.file("err")), "render failed: interrupted\n");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"project.json"});
}

TEST(RenderE2eSignals, AClosedStandardErrorDoesNotStopTheRender) {
  ScratchDir dir, logs;
  writeFile(dir.file("project.json"),
            Json{{"output", "out.mp4"}, {"clips", {clipOf("engine_red.mp4", 0, 0.5)}}}.dump());
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  close(pipeEnds[0]);  // nobody reads the progress lines
  const int out = open(logs.file("out").c_str(), O_WRONLY | O_CREAT, 0644);
  const pid_t pid = startRender(dir.path(), {"--progress"}, out, pipeEnds[1]);
  close(out);
  close(pipeEnds[1]);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(exitStatus(pid), 0);
  EXPECT_EQ(readFile(logs.file("out")), "0.50\n");
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"out.mp4", "project.json"}));
  EXPECT_NEAR(probeSeconds(dir.file("out.mp4"), "format=duration"), 0.5, 0.001);
}

}  // namespace
}  // namespace corvana::testing
