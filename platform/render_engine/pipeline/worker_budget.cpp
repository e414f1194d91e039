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
// worker alone leaves the count to the library). The drawing thread waits
// for each picture it draws, so the decoder's frame threads are how far
// decoding runs ahead of it: a key frame of a high-rate 4K source takes half
// a second or more on one core, which frame threads cannot split, and the
// drawing stalls on it unless enough later frames decode beside it. Each
// thread holds a picture of its own, and most of them wait, so the worker's
// share of the cores, at most eight, and twice that, at most sixteen, from
// 4K sources on. On 15 cores (two workers) this made the 4K HLG project 1.35
// times faster (14 threads where there were 3) and the reference project
// 1.06 times (7 where there were 3); 14 threads for 1080p sources were slower
// than 7.
constexpr int kMostDecodeThreads = 8;
constexpr int kMostLargeDecodeThreads = 16;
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
    const bool large = load.sourcePixels >= kLargeSource;
    const int threads = large ? std::clamp(2 * cpus / workers, 1, kMostLargeDecodeThreads)
                              : std::clamp(cpus / workers, 1, kMostDecodeThreads);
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
