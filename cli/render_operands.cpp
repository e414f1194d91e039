/*
 * Reads the render's part or assemble choice out of the operands. `renderJobOf` scans for the two
 * flags and passes each number through `count`, so a job it returns holds only checked values, or
 * the default when neither flag is present.
 */
#include "cli/render_operands.h"

#include <optional>
#include <string_view>

namespace corvana::cli {
namespace {

constexpr const char* kUsage =
    "usage: render <project.json> [--progress] [--part K/N | --assemble N]";
// More parts than any batch system runs for one movie; also keeps N in range.
constexpr int kMostParts = 100000;

// Decimal digits only (no sign, no space), 1 to kMostParts.
std::optional<int> count(std::string_view text) {
  // Six digits are enough for 100000 and keep `value` at 999999 or less, so the sum cannot
  // overflow. Leading zeros count as digits.
  if (text.empty() || text.size() > 6) return std::nullopt;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > kMostParts) return std::nullopt;
  return value;
}

}  // namespace

Result<render::RenderJob> renderJobOf(const std::vector<std::string>& args) {
  const Error usage{ErrorKind::refused, kUsage};
  render::RenderJob job;
  bool chosen = false;
  for (std::size_t i = 3; i < args.size(); ++i) {
    const bool part = args[i] == "--part";
    if (!part && args[i] != "--assemble") continue;
    if (chosen || i + 1 >= args.size()) return usage;
    chosen = true;
    // Stepping past the value keeps it from being read as a flag.
    const std::string_view value = args[++i];
    if (part) {
      const auto slash = value.find('/');
      if (slash == std::string_view::npos) return usage;
      const auto k = count(value.substr(0, slash));
      const auto n = count(value.substr(slash + 1));
      // "3/8" gives part 3 of 8; "9/8" is refused, and so is "1/2/3", because "2/3" is not all
      // digits.
      if (!k || !n || *k > *n) return usage;
      job = {render::RenderJob::Kind::part, *k, *n};
    } else {
      const auto n = count(value);
      if (!n) return usage;
      job = {render::RenderJob::Kind::assemble, 0, *n};
    }
  }
  return job;
}

}  // namespace corvana::cli
