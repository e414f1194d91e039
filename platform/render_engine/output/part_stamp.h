#pragma once

#include <string>
#include <utility>
#include <vector>

namespace corvana::media {

// What a render part was made from, as facts in a fixed order: each a
// sentence that says what differs when its value does ("made from another
// project file") and the value (the project file's bytes). The assembly
// compares a part's facts with its own and reports the first that differs.
using PartStamp = std::vector<std::pair<std::string, std::string>>;

}  // namespace corvana::media
