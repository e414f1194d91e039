// Inputs that are not files: a named pipe whose writer sends a whole movie
// and closes, a device that never ends, a socket, a pipe on standard input.
// Every command ends: it works where one pass over the input is enough, and
// otherwise fails at once, naming the input and the reason.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/run_tool.h"
#include "support/running_tool.h"

namespace corvana::testing {
namespace {

// Far longer than any command takes on these small inputs.
constexpr int kHangGuardMs = 60000;

// Sends `bytes` into the named pipe at `path` as soon as a reader has opened
// it, then closes its end, as `cat movie.mp4 > pipe` would. It never waits
// for a reader that does not come, nor on one that stops reading.
class PipeWriter {
 public:
  PipeWriter(std::string path, std::string bytes)
      : thread_([this, path = std::move(path), bytes = std::move(bytes)] { send(path, bytes); }) {}
  ~PipeWriter() {
    stop_ = true;
    thread_.join();
  }
  PipeWriter(const PipeWriter&) = delete;
  PipeWriter& operator=(const PipeWriter&) = delete;

 private:
  void send(const std::string& path, const std::string& bytes) {
    // A reader that closes early makes writes fail with EPIPE rather than
    // end the test process.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    int fd = -1;
    // Without a reader, opening for writing without blocking fails (ENXIO).
    // Close-on-exec: a copy of this end in the tool would keep the pipe open.
    while (!stop_ && (fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::size_t sent = 0;
    while (fd >= 0 && !stop_ && sent < bytes.size()) {
      pollfd ready{fd, POLLOUT, 0};
      if (poll(&ready, 1, 20) != 1) continue;
      const ssize_t n = write(fd, bytes.data() + sent, bytes.size() - sent);
      if (n < 0 && errno != EAGAIN) break;  // the reader has gone
      if (n > 0) sent += static_cast<std::size_t>(n);
    }
    if (fd >= 0) close(fd);
  }

  std::atomic<bool> stop_{false};
  std::thread thread_;
};

FinishedTool runGuarded(const std::vector<std::string>& args, const ScratchDir& dir) {
  RunningTool tool(args, {}, dir.path());
  FinishedTool result = tool.finish(kHangGuardMs);
  EXPECT_FALSE(result.hung) << "hung";
  return result;
}

// A project whose one clip is `file`, rendered from `dir`.
std::vector<std::string> renderArgs(const ScratchDir& dir, const std::string& file) {
  const nlohmann::json project = {
      {"output", "out.mp4"},
      {"aspect", "1:1"},
      {"clips", {{{"file", file}, {"start", 0}, {"duration", 0.1}, {"text", "pipe"}}}}};
  writeFile(dir.file("project.json"), project.dump());
  return {"render", "project.json"};
}

struct Case {
  std::string name;
  // The command line for an input at `in`, run in `dir`.
  std::vector<std::string> (*args)(const ScratchDir& dir, const std::string& in);
  // The whole standard error for an input that cannot be read repeatedly
  // (`<in>` and `<why>` filled in); empty where one pass does.
  std::string refused;
};

const std::vector<Case> kCommands = {
    {"probe",
     [](const ScratchDir&, const std::string& in) {
       return std::vector<std::string>{"probe", in};
     },
     ""},
    {"trim",
     [](const ScratchDir&, const std::string& in) {
       return std::vector<std::string>{"trim", in, "out.mp4", "0.5", "1"};
     },
     "export failed: <in>: <why>\n"},
    {"join",
     [](const ScratchDir&, const std::string& in) {
       return std::vector<std::string>{"join", "out.mp4", fixture("basic.mp4"), in};
     },
     "join failed: <in>: <why>\n"},
    {"frame",
     [](const ScratchDir&, const std::string& in) {
       return std::vector<std::string>{"frame", in, "out.png", "0.5"};
     },
     ""},
    {"render", renderArgs, ""},
};

std::string filled(std::string text, const std::string& in, const std::string& why) {
  text.replace(text.find("<in>"), 4, in);
  text.replace(text.find("<why>"), 5, why);
  return text;
}

TEST(PipeInputTest, EveryCommandEndsOnANamedPipeWhoseWriterSendsAMovie) {
  const std::string movie = readFile(fixture("basic.mp4"));
  for (const auto& command : kCommands) {
    SCOPED_TRACE(command.name);
    ScratchDir dir;
    const std::string in = dir.file("movie.pipe");
    ASSERT_EQ(mkfifo(in.c_str(), 0644), 0);
    PipeWriter writer(in, movie);
    const auto result = runGuarded(command.args(dir, in), dir);
    if (!command.refused.empty()) {
      // Refused before the pipe is opened: nothing waits for the writer,
      // and no output appears.
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.err, filled(command.refused, in, "cannot be read twice (it is a pipe)"));
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(dir.entries(), (std::vector<std::string>{"movie.pipe"}));
      continue;
    }
    if (command.name == "probe") {
      // The header is all it reads, found at the end of this movie.
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(result.out, runTool({"probe", fixture("basic.mp4")}).out);
    } else if (command.name == "frame") {
      // One pass forward is not enough when the index comes after the
      // pictures: a clear failure, and no picture.
      EXPECT_EQ(result.status, 1);
      EXPECT_TRUE(result.err.starts_with("frame failed: ")) << result.err;
      EXPECT_EQ(result.out, "");
    } else {
      // A clip whose file cannot be read stays black, as a missing file's
      // would; the caption still shows over it.
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(result.out, "0.10\n");
    }
  }
}

TEST(PipeInputTest, FrameWorksOnAPipeWhenTheIndexComesFirst) {
  ScratchDir dir;
  const std::string in = dir.file("movie.pipe");
  ASSERT_EQ(mkfifo(in.c_str(), 0644), 0);
  PipeWriter writer(in, readFile(fixture("frame_whole.mp4")));
  const auto result = runGuarded({"frame", in, "out.png", "1.5"}, dir);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "ok\n");
  EXPECT_EQ(readFile(dir.file("out.png")).substr(1, 3), "PNG");
}

TEST(PipeInputTest, ADeviceOrASocketIsRefusedByEveryCommand) {
  ScratchDir sockets;
  const std::string socketPath = sockets.file("media.sock");
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);

  struct Input {
    std::string path, why;
  } inputs[] = {{"/dev/zero", "cannot be read as a file (it is a device)"},
                {socketPath, "cannot be read as a file (it is a socket)"}};
  for (const auto& input : inputs) {
    for (const auto& command : kCommands) {
      SCOPED_TRACE(command.name + " " + input.path);
      // A render takes such a clip for one whose file cannot be opened, as
      // above; the same check refuses both kinds, so one render will do.
      if (command.name == "render" && input.path != "/dev/zero") continue;
      ScratchDir dir;
      const auto result = runGuarded(command.args(dir, input.path), dir);
      if (command.name == "render") {
        EXPECT_EQ(result.status, 0) << result.err;
        continue;
      }
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.out, "");
      const std::string expected = command.name == "probe" ? "probe failed: <in>: <why>\n"
                                   : command.name == "frame"
                                       ? "frame failed: cannot open <in>: <why>\n"
                                       : command.refused;
      EXPECT_EQ(result.err, filled(expected, input.path, input.why));
    }
  }
  close(listener);
}

TEST(PipeInputTest, StandardInputAsAPipeWorksForProbeAndIsRefusedByTrim) {
  // `timeout` bounds the whole pipeline in case the tool waits after all.
  const std::string movie = fixture("basic.mp4");
  const auto pipeInto = [&](const std::string& command) {
    ScratchDir dir;
    return runProgram(
        "/usr/bin/timeout",
        {"60", "/bin/sh", "-c", "cat \"$1\" | \"$0\" " + command, CORVANA_CLIP_BINARY, movie},
        dir.path());
  };
  const auto probed = pipeInto("probe /dev/stdin");
  EXPECT_EQ(probed.status, 0) << probed.err;
  EXPECT_EQ(probed.out, runTool({"probe", movie}).out);
  const auto trimmed = pipeInto("trim /dev/stdin out.mp4 0 1");
  EXPECT_EQ(trimmed.status, 1);
  EXPECT_EQ(trimmed.err, "export failed: /dev/stdin: cannot be read twice (it is a pipe)\n");
}

}  // namespace
}  // namespace corvana::testing
