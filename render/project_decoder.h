#pragma once

#include <string_view>

#include "platform/base/result.h"
#include "render/decoded_project.h"

namespace corvana::render {

// Decodes a project file's bytes. Members are read in a fixed order (the
// project's "output", "clips", "transition", "transitionDuration", "aspect",
// then each clip's members in order) and the first problem ends decoding; its
// description names the member's path, such as
// `clips[1].start: expected a number, found a string`. Types are exact, a
// missing or null optional member is absent, unknown members are ignored.
// A known member given twice in one object is refused rather than guessed,
// and so is a path ("output", "file") holding a NUL character, which no file
// name can contain. Values are neither defaulted nor clamped here. The
// error's message is the description alone.
Result<ProjectSpec> decodeProject(std::string_view bytes);

}  // namespace corvana::render
