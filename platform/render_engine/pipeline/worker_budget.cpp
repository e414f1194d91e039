#include "platform/render_engine/pipeline/worker_budget.h"

#include <algorithm>

namespace corvana::media::engine {
namespace {

// A worker (an encoder of twelve frame threads, bound by its lookahead in
// the calling thread, and the drawing beside it) keeps five to six cores
// busy at 1080p. One per six cores: on 15 cores a two-minute 1080p project
// took 29.9 s with two workers (12.4 cores busy, 1.86 GB) and 27.8 s with
// three (2.59 GB), where the ffmpeg CLI took 31.7 s and 1.66 GB.
constexpr int kCoresPerWorker = 6;
// Threads per source decoder when several workers share the cores (one
// worker alone leaves the count to the library): frame threads take the
// decoding off the worker's drawing thread, which is what bounds a worker
// (a reference render 1.15 times sooner with three than with one), but
// each holds pictures of its own, so half the worker's share of the cores,
// at most three, and four from 4K sources on.
constexpr int kMostDecodeThreads = 3;
constexpr int kMostLargeDecodeThreads = 4;
constexpr std::int64_t kLargeSource = 3840 * 2160 / 2;

// Bytes per output pixel that one encoder holds: libx264 keeps about 55
// pictures (its 40-frame lookahead, the frames its twelve threads encode,
// their references), each a padded 4:2:0 picture with its half-size
// copies: 620 MB measured at 1080 x 1920.
constexpr std::int64_t kEncoderBytesPerPixel = 300;
// The worker's own frames (the canvas and about ten 4:2:0 frames queued or
// being drawn) and the overlay pictures.
constexpr std::int64_t kDrawingBytesPerPixel = 25;
// A source decoder holds its references and one picture per thread, at up
// to 3 bytes a pixel (10-bit 4:2:0), besides the 16 references H.264 and
// HEVC allow at most.
constexpr std::int64_t kDecoderPictures = 16;
constexpr std::int64_t kDecoderBytesPerPixel = 3;

}  // namespace

std::int64_t workerBytes(const WorkerLoad& load, int decodeThreads) {
  const std::int64_t pictures = kDecoderPictures + std::max(1, decodeThreads);
  return load.outputPixels * (kEncoderBytesPerPixel + kDrawingBytesPerPixel) +
         static_cast<std::int64_t>(std::max(1, load.videoTracks)) * pictures *
             kDecoderBytesPerPixel * load.sourcePixels;
}

WorkerShare shareMachine(MachineSize machine, const WorkerLoad& load) {
  const int cpus = std::max(1, machine.cpus);
  int workers = std::max(1, cpus / kCoresPerWorker);
  WorkerShare share;
  for (; workers > 1; --workers) {
    const int threads = std::clamp(
        cpus / workers / 2, 1,
        load.sourcePixels >= kLargeSource ? kMostLargeDecodeThreads : kMostDecodeThreads);
    if (static_cast<std::int64_t>(workers) * workerBytes(load, threads) <=
        machine.memoryBytes / 2) {
      share.workers = workers;
      share.decodeThreads = threads;
      return share;
    }
  }
  return share;  // one worker, its decoders threaded as the library likes
}

}  // namespace corvana::media::engine
