#pragma once

#include <optional>
#include <string>
#include <vector>

namespace corvana::render {

// One clip of a project as the file states it. Nothing is defaulted or
// clamped here: an optional member that is missing or null stays absent, and
// each value gets its default and limits where it is used.
struct ClipSpec {
  std::string file;
  double start = 0;
  double duration = 0;
  std::optional<double> speed;
  std::optional<bool> muted;
  std::optional<double> volume;
  std::optional<std::string> text;
  std::optional<std::string> textPosition;
  std::optional<double> textSize;
  std::optional<bool> textPlate;
};

// A whole project as the file states it; clips in output order.
struct ProjectSpec {
  std::string output;
  std::vector<ClipSpec> clips;
  std::optional<std::string> transition;
  std::optional<double> transitionDuration;
  std::optional<std::string> aspect;
};

}  // namespace corvana::render
