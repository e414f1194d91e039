#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "render/project_spec.h"

namespace corvana::render {

// Project files are small; anything larger is refused instead of being read
// into memory.
inline constexpr std::size_t kMaxProjectFileBytes = std::size_t{16} * 1024 * 1024;

struct ProjectFileRead {
  std::optional<std::string> bytes;
  std::string error;  // "<path>: <reason>" when `bytes` is absent
};

// The whole file at `path` (a relative path resolves against the current
// directory). Pipes and other streams are read to their end. A directory, a
// file that cannot be opened or read, and more than kMaxProjectFileBytes
// bytes are errors.
ProjectFileRead readProjectFile(const std::string& path);

struct ProjectLoad {
  std::optional<ProjectSpec> project;
  std::string message;  // the complete failure message when `project` is absent
};

// Reads, decodes and checks a project: "cannot read project: ", "bad project
// json: " with the decoder's description, or "no clips". A project it returns
// has at least one clip.
ProjectLoad loadProject(const std::string& path);

}  // namespace corvana::render
