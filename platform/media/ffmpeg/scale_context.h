#pragma once
// Internal to the platform layer: the owning handle for a libswscale
// context, shared by the frame grabber's RGB conversion and the render
// engine's picture readers.

#include <memory>

extern "C" {
#include <libswscale/swscale.h>
}

namespace corvana::media::ff {

struct ScaleContextDeleter {
  void operator()(SwsContext* c) const { sws_freeContext(c); }
};

using ScaleContext = std::unique_ptr<SwsContext, ScaleContextDeleter>;

}  // namespace corvana::media::ff
