#pragma once

#include <string>

#include "platform/base/result.h"

namespace corvana::cli {

// render <project.json> [--progress], run by the render module: the line to
// print, or why it failed (including a module that cannot be loaded).
Result<std::string> renderInModule(const std::string& projectPath, bool reportProgress);

}  // namespace corvana::cli
