// Entry point of the render module, which the binary loads only for `render`
// so that the other commands never pay for its libraries at start-up. The
// outcome goes back to the binary, whose front end prints it and ends the
// process; both sides are built from the same tree and share the types.
#include "render/render_project.h"

extern "C" __attribute__((visibility("default"))) void corvana_render_project(
    const char* projectPath, int reportProgress, const corvana::render::RenderJob* job,
    corvana::Result<std::string>* outcome) {
  // Nothing thrown may cross into the binary: what the render's steps on
  // this thread throw (memory that ran out) is its failure like the others.
  *outcome = corvana::resultCatching(
      [&] { return corvana::render::runProject(projectPath, reportProgress != 0, *job); },
      "render failed: ");
}
