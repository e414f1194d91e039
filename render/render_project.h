#pragma once

#include <string>

#include "platform/base/result.h"

namespace corvana::render {

// render <project.json> [--progress]: renders the project to its output file.
// Returns the line to print (the planned length), or why it failed; it never
// ends the process, which is the front end's to do. The session and
// everything it used are gone when it returns.
Result<std::string> runProject(const std::string& projectPath, bool reportProgress);

}  // namespace corvana::render
