// Arbitrary bytes as a project file: decoding gives a project or a
// description of the first problem, never both, never neither, and never a
// crash, a hang or memory beyond the file's size many times over. A decoded
// project then goes the render's first steps: transition, plan, captions.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_checks.h"
#include "render/project_decoder.h"
#include "render/render_decisions.h"
#include "render/timeline_plan.h"

using corvana::fuzz::isUtf8;
using corvana::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto decoded = corvana::render::decodeProject(bytes);
  if (!decoded) {
    // The description becomes a message line: text, on one line.
    const std::string& description = decoded.error().message;
    require(!description.empty(), "a failure is described");
    require(isUtf8(description), "the description is UTF-8");
    require(description.find('\n') == std::string_view::npos, "the description is one line");
    return 0;
  }
  const auto& project = *decoded;
  require(project.output.find('\0') == std::string::npos, "no NUL in the output path");
  for (const auto& clip : project.clips) {
    require(clip.file.find('\0') == std::string::npos, "no NUL in a clip's path");
    require(!clip.text || isUtf8(*clip.text), "captions are UTF-8");
  }
  require(project.clips.size() <= size / 2, "no more clips than the text can hold");

  const auto transition = corvana::render::resolveTransition(project);
  require(!(transition.isDissolve && transition.isFade), "one transition at most");
  if (project.clips.empty()) return 0;
  const auto plan = corvana::render::planTimeline(project.clips, transition.overlap);
  require(plan.starts.size() == project.clips.size(), "one start per clip");
  (void)corvana::render::hasCaptions(project.clips);
  return 0;
}
