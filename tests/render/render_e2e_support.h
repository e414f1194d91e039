#pragma once
// Runs the built tool's render command on a project written into a scratch
// directory, and looks at what it wrote the way a user would: ffprobe, the
// decoded pictures and sound, the file's boxes.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands/written_media.h"
#include "platform/render_engine/render_engine_support.h"
#include "support/run_tool.h"

namespace corvana::testing {

using Json = nlohmann::json;
using media::testing::decodeRgb;
using media::testing::RgbVideo;

using Colour = std::array<double, 3>;
constexpr Colour kRed{255, 0, 0}, kBlue{0, 0, 255}, kBlack{0, 0, 0}, kGreen{0, 128, 0},
    kYellow{255, 255, 0};

// A clip object taking [start, start + duration) of a generated fixture,
// with any further members of the project format.
inline Json clipOf(const std::string& fixtureName, double start, double duration,
                   const Json& more = Json::object()) {
  Json clip = {{"file", fixture(fixtureName)}, {"start", start}, {"duration", duration}};
  clip.update(more);
  return clip;
}

// Writes `project` to project.json in `dir` and renders it from there, so
// that relative paths in the project resolve inside the directory.
inline ToolResult renderIn(const ScratchDir& dir, const Json& project,
                           const std::vector<std::string>& flags = {}) {
  writeFile(dir.file("project.json"), project.dump());
  std::vector<std::string> args{"render", "project.json"};
  args.insert(args.end(), flags.begin(), flags.end());
  return runTool(args, dir.path());
}

inline ::testing::AssertionResult near(const Colour& actual, const Colour& expected,
                                       double tolerance) {
  for (int c = 0; c < 3; ++c) {
    if (!(std::abs(actual[c] - expected[c]) <= tolerance)) {
      return ::testing::AssertionFailure()
             << "got (" << actual[0] << ", " << actual[1] << ", " << actual[2] << "), expected ("
             << expected[0] << ", " << expected[1] << ", " << expected[2] << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

// A rectangle of the picture in fractions of its width and height, so that
// one table serves every output size.
struct Area {
  double x0, y0, x1, y1;
};

inline Colour meanOf(const RgbVideo& video, std::size_t frame, Area area) {
  return video.mean(
      frame, static_cast<int>(area.x0 * video.width), static_cast<int>(area.y0 * video.height),
      static_cast<int>(area.x1 * video.width), static_cast<int>(area.y1 * video.height));
}

// Root mean square of decoded samples in [from, to) seconds at 48 kHz.
inline double rmsBetween(const std::vector<std::int16_t>& samples, double from, double to) {
  const auto first = static_cast<std::size_t>(from * 48000);
  const auto last = std::min(samples.size(), static_cast<std::size_t>(to * 48000));
  double sum = 0;
  for (std::size_t i = first; i < last; ++i) sum += double(samples[i]) * samples[i];
  return last > first ? std::sqrt(sum / double(last - first)) : 0;
}

}  // namespace corvana::testing
