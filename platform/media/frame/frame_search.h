#pragma once
// Internal to the platform layer: finding and decoding the one video frame
// that an image request is served from.

#include <cstdint>
#include <string>

#include "platform/media/ffmpeg/ffmpeg.h"

namespace corvana::media::ff {

// Acceptable presentation times in the stream's time base, both ends
// included; `target` is the time asked for. Unbounded ends are INT64_MIN and
// INT64_MAX.
struct FrameWindow {
  std::int64_t earliest = 0;
  std::int64_t target = 0;
  std::int64_t latest = 0;
};

struct FoundFrame {
  Frame frame;            // empty when no frame could be decoded
  bool inWindow = false;  // false: the nearest frame to a window that holds none
  std::int64_t time = 0;  // the frame's presentation time
  // When the stream ran out before the window: where the last of its data
  // that was read ends (the end of the latest frame, decoded or skipped).
  bool reachedEnd = false;
  std::int64_t dataEnd = AV_NOPTS_VALUE;
  // Why nothing was decoded (read or decode failure), for the caller's message.
  std::string failure;
  // Memory ran out: not the file's fault, and said as such.
  bool outOfMemory = false;
};

// Delivers the frame of `stream` that costs least to decode within the
// window, the nearest to the target among equally cheap ones: a key frame
// inside the window is decoded alone; otherwise decoding starts at the key
// frame before the window, discards non-reference frames outside it and stops
// at the first frame inside. When the window holds no frame, the nearer of
// its two neighbours is delivered with `inWindow` false. `decoder` must be
// open for the stream; `input` is read from wherever it stands.
FoundFrame findFrame(AVFormatContext* input, AVStream* stream, AVCodecContext* decoder,
                     const FrameWindow& window);

}  // namespace corvana::media::ff
