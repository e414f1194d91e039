#pragma once

#include <string>
#include <vector>

#include "platform/base/result.h"
#include "render/render_project.h"

namespace corvana::cli {

// The render's job from the operands after the project path: "--part K/N"
// (whole numbers, 1 <= K <= N), "--assemble N" (N >= 1), or neither for
// the whole movie. Other operands are left alone, as "--progress" is looked
// for on its own. A flag without a good value, or both flags, or one twice,
// is a usage error (refused) with the render's usage text.
Result<render::RenderJob> renderJobOf(const std::vector<std::string>& args);

}  // namespace corvana::cli
