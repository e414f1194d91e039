#pragma once
// Helpers that inspect written movies from outside the tool: values read
// by ffprobe, frames and sound decoded by ffmpeg, hashes of decoded or
// copied frames.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/mp4_boxes.h"
#include "support/run_tool.h"

namespace corvana::testing {

// The full path of a program found on PATH (posix_spawn does not search).
inline std::string onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream directories(path ? path : "/usr/bin");
  std::string directory;
  while (std::getline(directories, directory, ':')) {
    const std::string candidate = directory + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "/usr/bin/" + name;
}

inline ToolResult ffmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {"-nostdin", "-v", "error"});
  return runProgram(onPath("ffmpeg"), args);
}

// One ffprobe value, such as ("format=duration", "") or
// ("stream=codec_type", "v:0"); several streams give several lines.
inline std::string probeValue(const std::string& file, const std::string& entries,
                              const std::string& streams = "") {
  std::vector<std::string> args = {"-v", "error", "-show_entries", entries, "-of", "csv=p=0"};
  if (!streams.empty()) args.insert(args.end(), {"-select_streams", streams});
  args.push_back(file);
  std::string out = runProgram(onPath("ffprobe"), args).out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The ffmpeg options that keep the pictures decoded from the first video
// track of `file` in that track's own time base, named by the ratio itself:
// the command line's word for "the input's time base" differs between its
// versions (-1, then demux).
inline std::vector<std::string> ownVideoTimeBase(const std::string& file) {
  // Side data of the stream, a display matrix say, follows on the same line.
  const std::string timeBase = probeValue(file, "stream=time_base", "v:0");
  return {"-enc_time_base:v", timeBase.substr(0, timeBase.find_first_of(",\n"))};
}

// The bytes of the first box of `type` in a file (its header included), or
// nothing.
inline std::string boxBytes(const std::string& file, const std::string& type) {
  std::ifstream in(file, std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto at = data.find(type);
  if (at == std::string::npos || at < 4) return "";
  const auto* p = reinterpret_cast<const unsigned char*>(data.data() + at - 4);
  const std::size_t size = (std::size_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
  return at - 4 + size <= data.size() ? data.substr(at - 4, size) : "";
}

inline double probeSeconds(const std::string& file, const std::string& entries,
                           const std::string& streams = "") {
  return std::atof(probeValue(file, entries, streams).c_str());
}

// The MD5 column of ffmpeg's framemd5 output for the first video stream:
// decoded frames, or with `copied` the compressed packets as stored.
inline std::vector<std::string> videoHashes(const std::string& file, bool copied = false) {
  std::vector<std::string> args = {"-i", file, "-map", "0:v:0"};
  if (copied) args.insert(args.end(), {"-c", "copy"});
  args.insert(args.end(), {"-f", "framemd5", "-"});
  std::vector<std::string> hashes;
  std::stringstream lines(ffmpeg(args).out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    hashes.push_back(line.substr(line.rfind(',') + 2));
  }
  return hashes;
}

// The first audio stream decoded to 48 kHz mono, as 16-bit samples.
inline std::vector<std::int16_t> decodedAudio(const std::string& file) {
  const std::string bytes =
      ffmpeg({"-i", file, "-map", "0:a:0", "-ac", "1", "-ar", "48000", "-f", "s16le", "-"}).out;
  std::vector<std::int16_t> samples(bytes.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                           (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  }
  return samples;
}

}  // namespace corvana::testing
