// Entry point of the render module, which the binary loads only for `render`
// so that the other commands never pay for its libraries at start-up.
#include "render/render_project.h"

extern "C" __attribute__((visibility("default"))) void corvana_render_project(
    const char* projectPath, int reportProgress) {
  corvana::render::renderProject(projectPath, reportProgress != 0);
}
