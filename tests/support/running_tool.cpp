/*
 * Runs the tool in the background so that a test can signal it, wait for a report or measure its
 * memory while it works. The constructor starts it with three pipes: output, error and a report
 * pipe that the child sees as descriptor 3. finish() collects the output and reaps the child, and
 * the destructor kills and reaps a child that was never finished.
 */
#include "support/running_tool.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

extern char** environ;

namespace corvana::testing {

RunningTool::RunningTool(const std::vector<std::string>& args,
                         const std::vector<std::string>& environment,
                         const std::string& directory) {
  if (pipe(out_) != 0 || pipe(err_) != 0 || pipe(report_) != 0) {
    throw std::runtime_error("pipe");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The read ends are closed first: one of them may be descriptor 3 itself,
  // which the report descriptor then takes.
  for (int fd : {out_[0], err_[0], report_[0]}) posix_spawn_file_actions_addclose(&actions, fd);
  posix_spawn_file_actions_adddup2(&actions, out_[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_[1], 2);
  posix_spawn_file_actions_adddup2(&actions, report_[1], 3);
  if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());

  std::vector<std::string> words{CORVANA_CLIP_BINARY};
  words.insert(words.end(), args.begin(), args.end());
  const auto argv = nullTerminated(words);
  std::vector<std::string> variables;
  for (char** e = environ; *e != nullptr; ++e) variables.emplace_back(*e);
  variables.insert(variables.end(), environment.begin(), environment.end());
  const auto envp = nullTerminated(variables);

  const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // Only the child may hold the write ends, or the pipes would never end.
  for (int fd : {out_[1], err_[1], report_[1]}) close(fd);
  if (rc != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start the tool");
  }
}

RunningTool::~RunningTool() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {out_[0], err_[0], report_[0]}) close(fd);
}

bool RunningTool::waitForReport(int guardMs) {
  pollfd fd{report_[0], POLLIN, 0};
  // False on a timeout; a pipe closed without a report wakes poll() too, but then the read gives
  // no byte.
  if (poll(&fd, 1, guardMs) != 1) return false;
  char byte = 0;
  return read(report_[0], &byte, 1) == 1;
}

void RunningTool::signal(int sig) {
  kill(pid_, sig);
}

FinishedTool RunningTool::finish(int guardMs) {
  FinishedTool result;
  if (!collectOutputs(out_[0], err_[0], result, guardMs)) {
    result.hung = true;
    // The kill makes sure that wait4() below returns.
    kill(pid_, SIGKILL);
  }
  int status = 0;
  rusage usage{};
  wait4(pid_, &status, 0, &usage);
  // The child is reaped and its number may be used again, so the destructor must not signal it.
  pid_ = -1;
  result.status = !result.hung && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // Linux gives the peak resident size in kilobytes.
  result.peakKilobytes = usage.ru_maxrss;
  return result;
}

}  // namespace corvana::testing
