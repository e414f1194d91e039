#include "support/running_tool.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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
  posix_spawn_file_actions_adddup2(&actions, out_[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_[1], 2);
  posix_spawn_file_actions_adddup2(&actions, report_[1], 3);
  for (int fd : {out_[0], err_[0], report_[0]}) posix_spawn_file_actions_addclose(&actions, fd);
  if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());

  std::vector<std::string> storage{CORVANA_CLIP_BINARY};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> variables;
  for (char** e = environ; *e != nullptr; ++e) variables.emplace_back(*e);
  variables.insert(variables.end(), environment.begin(), environment.end());
  std::vector<char*> envp;
  for (auto& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);

  const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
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
  if (poll(&fd, 1, guardMs) != 1) return false;
  char byte = 0;
  return read(report_[0], &byte, 1) == 1;
}

void RunningTool::signal(int sig) {
  kill(pid_, sig);
}

FinishedTool RunningTool::finish(int guardMs) {
  FinishedTool result;
  pollfd fds[2] = {{out_[0], POLLIN, 0}, {err_[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
  int open = 2;
  while (open > 0 && std::chrono::steady_clock::now() < deadline) {
    if (poll(fds, 2, 500) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        fds[i].fd = -1;
        --open;
      }
    }
  }
  if (open > 0) {
    result.hung = true;
    kill(pid_, SIGKILL);
  }
  int status = 0;
  rusage usage{};
  wait4(pid_, &status, 0, &usage);
  pid_ = -1;
  result.status = !result.hung && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.peakKilobytes = usage.ru_maxrss;
  return result;
}

}  // namespace corvana::testing
