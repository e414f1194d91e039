/*
 * Turns the argument list into one command call and hands its outcome to `finish`, which prints
 * the line or ends the process. Since `fail` never returns, the code after each count check can
 * index `args` freely. Counts include the program name and the command word.
 */
#include "cli/dispatch.h"

#include <algorithm>

#include "cli/fail.h"
#include "cli/render_loader.h"
#include "cli/render_operands.h"
#include "commands/frame_command.h"
#include "commands/join_command.h"
#include "commands/probe_command.h"
#include "commands/trim_command.h"

namespace corvana::cli {

void runCommandLine(const std::vector<std::string>& args) {
  // The count is checked before the command word is looked at, so a bare
  // "join" gets the general message rather than its own.
  if (args.size() < 3) fail("usage: corvana-clip probe|trim|join ...");
  const std::string& command = args[1];

  if (command == "probe") {
    finish(commands::probeCommand(args[2]));
  } else if (command == "trim") {
    if (args.size() < 6) fail("usage: trim <in> <out> <start> <duration>");
    finish(commands::trimCommand(args[2], args[3], args[4], args[5]));
  } else if (command == "join") {
    // Fewer than three was refused above, so past this test there is at least one input and
    // `begin() + 3` is in range.
    if (args.size() == 3) fail("usage: join <out> <in1> <in2> ...");
    finish(commands::joinCommand(args[2], std::vector<std::string>(args.begin() + 3, args.end())));
  } else if (command == "frame") {
    if (args.size() < 5) fail("usage: frame <in> <out.png> <seconds>");
    finish(commands::frameCommand(args[2], args[3], args[4]));
  } else if (command == "render") {
    const bool reportProgress = std::find(args.begin(), args.end(), "--progress") != args.end();
    // Bad operands are refused here, before the render module is loaded.
    auto job = renderJobOf(args);
    if (!job) fail(job.error().message);
    finish(renderInModule(args[2], reportProgress, *job));
  } else {
    fail("unknown command: " + command);
  }
}

}  // namespace corvana::cli
