#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/run_tool.h"

namespace corvana::testing {

struct FinishedTool : ToolResult {
  long peakKilobytes = 0;  // the process's largest resident set
  bool hung = false;       // killed after the hang guard ran out
};

// The built tool as a process the test can watch, signal and measure:
// standard output and error on pipes, descriptor 3 on a pipe of its own (for
// a preloaded library to report through), `environment` added to the test's
// own.
class RunningTool {
 public:
  explicit RunningTool(const std::vector<std::string>& args,
                       const std::vector<std::string>& environment = {},
                       const std::string& directory = "");
  ~RunningTool();
  RunningTool(const RunningTool&) = delete;
  RunningTool& operator=(const RunningTool&) = delete;

  // Waits for one byte on descriptor 3; false when none came within
  // `guardMs` milliseconds.
  bool waitForReport(int guardMs);
  void signal(int sig);
  // Collects both streams to their end, the exit status (-1 when the
  // process died by a signal) and its peak memory. A process still running
  // after `guardMs` milliseconds is killed and reported as hung.
  FinishedTool finish(int guardMs);

 private:
  pid_t pid_ = -1;
  int out_[2] = {-1, -1};
  int err_[2] = {-1, -1};
  int report_[2] = {-1, -1};
};

}  // namespace corvana::testing
