#pragma once

#include <string>

#include "platform/base/result.h"
#include "render/render_project.h"

namespace corvana::cli {

// render <project.json> [--progress] [--part K/N | --assemble N], run by the
// render module: the line to print, or why it failed (including a module
// that cannot be loaded).
Result<std::string> renderInModule(const std::string& projectPath, bool reportProgress,
                                   const render::RenderJob& job = {});

}  // namespace corvana::cli
