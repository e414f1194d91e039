#pragma once

#include <string>

namespace corvana::render {

// render <project.json> [--progress]: renders the project to its output file
// and prints the planned length.
void renderProject(const std::string& projectPath, bool reportProgress);

}  // namespace corvana::render
