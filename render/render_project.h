#pragma once

#include <string>

#include "platform/base/result.h"

namespace corvana::render {

// render <project.json> [--progress]: renders the project to its output file
// and prints the planned length, or fails with the reason.
void renderProject(const std::string& projectPath, bool reportProgress);

// The render itself: the line to print (the planned length), or why it
// failed. The session and everything it used are gone when it returns.
Result<std::string> runProject(const std::string& projectPath, bool reportProgress);

}  // namespace corvana::render
