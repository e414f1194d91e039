#pragma once

#include <string>

#include "platform/base/result.h"

namespace corvana::render {

// Which of a render's jobs to do: the whole movie, one part of its video
// (--part K/N), or the movie from all the parts (--assemble N).
struct RenderJob {
  enum class Kind { whole, part, assemble };
  Kind kind = Kind::whole;
  int part = 0;   // K, 1 to parts, for a part
  int parts = 0;  // N, for a part and for the assembly
};

// The file that part `part` of `parts` of a render to `output` is written to,
// beside the output: "<output>.part-K-of-N".
std::string partFilePath(const std::string& output, int part, int parts);

// render <project.json> [--progress] [--part K/N | --assemble N]: renders
// the project to its output file (or the part file, or the output from the
// parts). Returns the line to print: the planned length for a whole render
// and an assembly, what the part holds and where for a part; or why it
// failed. It never ends the process, which is the front end's to do. The
// session and everything it used are gone when it returns.
Result<std::string> runProject(const std::string& projectPath, bool reportProgress,
                               const RenderJob& job = {});

}  // namespace corvana::render
