/*
 * Starts a program, collects what it prints and reports how it ended, and gives tests a scratch
 * directory and whole-file reads and writes. runTool() goes through runProgram(), which connects
 * two pipes to the child, drains them with collectOutputs() until both end, and only then waits
 * for the exit status.
 */
#include "support/run_tool.h"

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace corvana::testing {

std::vector<char*> nullTerminated(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  for (auto& w : words) pointers.push_back(w.data());
  pointers.push_back(nullptr);
  return pointers;
}

// An ended stream gets descriptor -1, which poll() ignores, so the other can go on alone.
bool collectOutputs(int out, int err, ToolResult& result, int guardMs) {
  pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
  int open = 2;
  while (open > 0) {
    if (guardMs >= 0 && std::chrono::steady_clock::now() >= deadline) return false;
    // With a guard, poll() wakes at least every 500 ms so that the deadline is looked at; the
    // return can be that much late. A timeout or an interrupted call just goes round again.
    if (poll(fds, 2, guardMs < 0 ? -1 : 500) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        // A read error counts as the end, like a read of 0 bytes.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  return true;
}

ToolResult runProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& directory) {
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  posix_spawn_file_actions_addclose(&actions, outPipe[0]);
  posix_spawn_file_actions_addclose(&actions, errPipe[0]);
  if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());

  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  // Points into `words`, which must not change from here until the spawn.
  const auto argv = nullTerminated(words);

  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent holds a write end, the pipe never reaches its end and the collecting below
  // would not finish.
  close(outPipe[1]);
  close(errPipe[1]);
  if (rc != 0) throw std::runtime_error("cannot start " + program);

  ToolResult result;
  // Comes before waitpid(): a child that fills a pipe blocks until someone reads, so waiting first
  // could hang both.
  collectOutputs(outPipe[0], errPipe[0], result, -1);
  close(outPipe[0]);
  close(errPipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

ToolResult runTool(const std::vector<std::string>& args, const std::string& directory) {
  return runProgram(CORVANA_CLIP_BINARY, args, directory);
}

std::string fixture(const std::string& name) {
  return std::string(CORVANA_FIXTURE_DIR) + "/" + name;
}

ScratchDir::ScratchDir() {
  std::string pattern = std::filesystem::temp_directory_path().string() + "/corvana-test-XXXXXX";
  // mkdtemp() replaces the X's in the string itself, so the path is taken afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // A test may have made the directory read-only, which would stop the removal. Errors are
  // dropped, since a destructor must not throw.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> ScratchDir::entries() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace corvana::testing
