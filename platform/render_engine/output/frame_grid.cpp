#include "platform/render_engine/output/frame_grid.h"

#include <algorithm>
#include <cmath>

#include "platform/render_engine/av_handles.h"

namespace corvana::media::engine {

FrameRate rateFromFrameDuration(MediaTime frameDuration) {
  if (!frameDuration.isNumeric() || frameDuration.value <= 0) return {};
  // value / timescale seconds per frame is timescale / value frames per second.
  AVRational r{};
  av_reduce(&r.num, &r.den, frameDuration.timescale, frameDuration.value, 1000000);
  if (r.num <= 0 || r.den <= 0) return {};
  return {r.num, r.den};
}

FrameRate rateFromAverage(double framesPerSecond) {
  if (!std::isfinite(framesPerSecond) || framesPerSecond < 1 || framesPerSecond > 120) return {};
  const AVRational r = av_d2q(framesPerSecond, 100000);
  if (r.num <= 0 || r.den <= 0) return {};
  return {r.num, r.den};
}

FrameGrid makeFrameGrid(double totalSeconds, FrameRate rate) {
  FrameGrid grid;
  grid.rate = rate;
  // A timescale of at least 90000 ticks that is a multiple of the rate's
  // numerator makes every frame start a whole number of ticks.
  const std::int64_t multiple = std::max<std::int64_t>(1, (90000 + rate.num - 1) / rate.num);
  grid.timescale = static_cast<std::int32_t>(rate.num * multiple);
  grid.frameTicks = rate.den * multiple;
  if (!(totalSeconds > 0) || !std::isfinite(totalSeconds)) {
    grid.totalSeconds = static_cast<double>(rate.den) / rate.num;
    grid.count = 1;
    grid.lastFrameTicks = grid.frameTicks;
    return grid;
  }
  grid.totalSeconds = totalSeconds;
  grid.count = std::max<std::int64_t>(
      1, static_cast<std::int64_t>(std::ceil(totalSeconds * rate.perSecond() - 1e-9)));
  const auto totalTicks = static_cast<std::int64_t>(std::llround(totalSeconds * grid.timescale));
  grid.lastFrameTicks =
      std::clamp<std::int64_t>(totalTicks - (grid.count - 1) * grid.frameTicks, 1, grid.frameTicks);
  return grid;
}

}  // namespace corvana::media::engine
