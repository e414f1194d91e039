/*
 * Answers a render request through cli::fail with a fixed message, ignoring both arguments.
 */
#include "render/render_project.h"

#include "cli/fail.h"

namespace corvana::render {

void renderProject(const std::string&, bool) {
  cli::fail("render failed: rendering is not available in this build yet");
}

}  // namespace corvana::render
