#pragma once

#include <cstddef>
#include <string>

#include "platform/base/result.h"
#include "render/decoded_project.h"

namespace corvana::render {

// Project files are small; anything larger is refused instead of being read
// into memory.
inline constexpr std::size_t kMaxProjectFileBytes = std::size_t{16} * 1024 * 1024;

// The whole file at `path` (a relative path resolves against the current
// directory). Pipes and other streams are read to their end. A directory, a
// file that cannot be opened or read, and more than kMaxProjectFileBytes
// bytes are errors, described as "<path>: <reason>".
Result<std::string> readProjectFile(const std::string& path);

// Reads, decodes and checks a project; the error is the complete message:
// "cannot read project: ", "bad project json: " with the decoder's
// description, or "no clips". A project it returns has at least one clip.
Result<ProjectSpec> loadProject(const std::string& path);
// The same for a project file's bytes already read.
Result<ProjectSpec> loadProjectText(const std::string& text);

}  // namespace corvana::render
