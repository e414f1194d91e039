#pragma once

#include <string>
#include <vector>

namespace corvana::testing {

struct ToolResult {
  int status = -1;  // exit status, or -1 when the process died by a signal
  std::string out;
  std::string err;
};

// A null-terminated argument or environment vector pointing into `words`,
// which must outlive it.
std::vector<char*> nullTerminated(std::vector<std::string>& words);

// Reads two pipes (standard output and error of a child) into `result`
// until both reach their end, or until `guardMs` milliseconds have passed
// when it is not negative; true when both ended. The descriptors stay open.
bool collectOutputs(int out, int err, ToolResult& result, int guardMs);

// Runs `program` with `args` (args[0] is not included), optionally in
// `directory`, and collects both output streams.
ToolResult runProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& directory = "");

// Runs the built corvana-clip binary.
ToolResult runTool(const std::vector<std::string>& args, const std::string& directory = "");

// Path of a generated fixture.
std::string fixture(const std::string& name);

// A fresh empty directory for one test, removed with its contents at exit.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Names of the entries in the directory, hidden ones included, sorted.
  std::vector<std::string> entries() const;

 private:
  std::string path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

}  // namespace corvana::testing
