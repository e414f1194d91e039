#pragma once
// Helpers for the render engine's tests: run an export to its end, and look
// at the result the way a user would, through the ffmpeg and ffprobe tools.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <semaphore>
#include <string>
#include <vector>

#include "platform/media/model/asset.h"
#include "platform/media/model/composition.h"
#include "platform/render_engine/render_export_session.h"
#include "support/mp4_boxes.h"
#include "support/run_tool.h"

namespace corvana::media::testing {

using corvana::testing::fixture;
using corvana::testing::mediaHeaderSeconds;
using corvana::testing::readFile;
using corvana::testing::runProgram;
using corvana::testing::ScratchDir;
using corvana::testing::topLevelBoxes;

using Colour = std::array<double, 3>;

// Each channel of `actual` within `tolerance` of `expected`.
inline ::testing::AssertionResult near(const Colour& actual, const Colour& expected,
                                       double tolerance) {
  for (int c = 0; c < 3; ++c) {
    if (std::abs(actual[c] - expected[c]) > tolerance) {
      return ::testing::AssertionFailure()
             << "got (" << actual[0] << ", " << actual[1] << ", " << actual[2] << "), expected ("
             << expected[0] << ", " << expected[1] << ", " << expected[2] << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

inline MediaTime at(double seconds) {
  return MediaTime::fromSeconds(seconds);
}
inline TimeRange span(double start, double duration) {
  return {at(start), at(duration)};
}

// Places [start, start + duration) of a fixture's first track of `type` at
// `when` on `track`.
inline void place(CompositionTrack& track, const std::string& name, MediaType type, double start,
                  double duration, double when) {
  const auto asset = Asset::open(fixture(name));
  const auto source = asset->tracks(type).at(0);
  if (const Status inserted = track.insertTimeRange(span(start, duration), asset, source, at(when));
      !inserted) {
    throw std::runtime_error(inserted.error().message);
  }
}

// The export's failure in words, or nothing.
inline std::string errorText(const ExportSession& session) {
  const auto error = session.error();
  return error ? error->message : "";
}

// Runs the export and waits for its end.
inline void runToEnd(RenderExportSession& session) {
  [[maybe_unused]] const Status outcome = session.exportAndWait();
}

inline std::string ffprobe(const std::string& path, const std::vector<std::string>& query) {
  std::vector<std::string> args{"-v", "error"};
  args.insert(args.end(), query.begin(), query.end());
  args.push_back(path);
  return runProgram("/usr/bin/ffprobe", args).out;
}

struct RgbVideo {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bytes;

  std::size_t frameCount() const {
    return width > 0 && height > 0 ? bytes.size() / (static_cast<std::size_t>(width) * height * 3)
                                   : 0;
  }
  // Mean colour of a rectangle [x0, x1) x [y0, y1) of frame k.
  std::array<double, 3> mean(std::size_t k, int x0, int y0, int x1, int y1) const {
    std::array<double, 3> sum{};
    const std::size_t frame = static_cast<std::size_t>(width) * height * 3 * k;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x)
        for (int c = 0; c < 3; ++c) {
          sum[c] += bytes[frame + (static_cast<std::size_t>(y) * width + x) * 3 + c];
        }
    const double n = static_cast<double>(x1 - x0) * (y1 - y0);
    return {sum[0] / n, sum[1] / n, sum[2] / n};
  }
  // Mean colour of the middle of frame k (a quarter of each side in).
  std::array<double, 3> centre(std::size_t k) const {
    return mean(k, width / 4, height / 4, 3 * width / 4, 3 * height / 4);
  }
};

// Every frame as it was stored, converted to RGB by its own colour tags.
inline RgbVideo decodeRgb(const std::string& path, const ScratchDir& dir) {
  RgbVideo video;
  const std::string size = ffprobe(path, {"-select_streams", "v:0", "-show_entries",
                                          "stream=width,height", "-of", "csv=p=0:s=x"});
  if (std::sscanf(size.c_str(), "%dx%d", &video.width, &video.height) != 2) return video;
  const std::string raw = dir.file("frames.rgb");
  runProgram("/usr/bin/ffmpeg", {"-v", "error", "-y", "-i", path, "-fps_mode", "passthrough", "-f",
                                 "rawvideo", "-pix_fmt", "rgb24", raw});
  const std::string bytes = readFile(raw);
  video.bytes.assign(bytes.begin(), bytes.end());
  return video;
}

// The first audio stream as 48 kHz stereo float samples, interleaved.
inline std::vector<float> decodeAudio(const std::string& path, const ScratchDir& dir) {
  const std::string raw = dir.file("sound.f32");
  runProgram("/usr/bin/ffmpeg",
             {"-v", "error", "-y", "-i", path, "-map", "0:a:0", "-f", "f32le", raw});
  const std::string bytes = readFile(raw);
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

}  // namespace corvana::media::testing
