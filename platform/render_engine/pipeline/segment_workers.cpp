#include "platform/render_engine/pipeline/segment_workers.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "platform/render_engine/output/bounded_queue.h"
#include "platform/render_engine/output/segment_handover.h"
#include "platform/render_engine/paint/canvas.h"
#include "platform/render_engine/paint/video_compositor.h"

namespace corvana::media::engine {
namespace {

// Frames waiting between a worker's drawing and its encoder: enough to keep
// both busy (the encoder's calling thread takes frames in bursts, as its
// lookahead decides a run of frame types at once: three made a reference
// render 1.2 times slower), few enough that memory does not grow with the
// render.
constexpr std::size_t kQueuedFrames = 8;
// Finished segments that wait for an earlier one stay in memory up to this
// much (beyond it they wait in a temporary file).
constexpr std::size_t kWaitingBytes = std::size_t{64} << 20;

// What a thread's function must not let escape (that would end the process).
template <class Body>
Status guarded(Body&& body) {
  return statusCatching(std::forward<Body>(body));
}

// Names the calling thread as profilers and debuggers show it.
void nameThisThread(const char* name) {
#if defined(__GLIBC__)
  pthread_setname_np(pthread_self(), name);
#else
  (void)name;
#endif
}

// How much lower the workers that do not start with the render's first
// segment run: the writer waits for the segments in order, so when the
// threads outnumber the cores (two workers of a 10-s project, with their
// decoders and painting helpers) the first segment should not be slowed by
// the later ones, which use what it leaves. Alone, the first segment of a
// 10-s 1080p clip took 1.8 s; beside the second at the same priority, 2.4 s.
constexpr int kLaterWorkerNice = 5;

// Lowers the calling thread's priority (a higher nice value, which needs no
// privilege); the threads it starts from then on inherit it: its encoder's,
// its decoders' and its painting helpers'. Nothing of it reaches a byte.
void runLater() {
#if defined(__linux__)
  const auto self = static_cast<id_t>(::gettid());
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, self);
  if (errno == 0) setpriority(PRIO_PROCESS, self, std::min(19, nice + kLaterWorkerNice));
#endif
}

struct DrawnFrame {
  std::int64_t k = 0;
  ff::Frame frame;
};

// The count of pictures encoded by all workers, as the render's progress.
class EncodedCount {
 public:
  EncodedCount(std::int64_t total, const std::function<void(float)>& report)
      : total_(std::max<std::int64_t>(1, total)), report_(report) {}
  void add() {
    const std::int64_t n = ++count_;
    report_(static_cast<float>(static_cast<double>(n) / static_cast<double>(total_)));
  }

 private:
  std::atomic<std::int64_t> count_{0};
  std::int64_t total_;
  const std::function<void(float)>& report_;
};

// One worker: made on the caller's thread (its compositor included, so
// nothing of the shared model is read from two threads while it is set up),
// then run on a thread it owns and joins.
class SegmentWorker {
 public:
  SegmentWorker(const DrawingPlan& plan, int decodeThreads, std::int64_t firstOfRender,
                SegmentHandover& handover, EncodedCount& encoded)
      : plan_(plan),
        firstOfRender_(firstOfRender),
        handover_(handover),
        encoded_(encoded),
        canvas_(plan.width, plan.height),
        compositor_(*plan.media, plan.videoComposition, plan.renderSize, canvas_, decodeThreads) {}
  SegmentWorker(const SegmentWorker&) = delete;
  SegmentWorker& operator=(const SegmentWorker&) = delete;
  ~SegmentWorker() {
    if (thread_.joinable()) thread_.join();
  }

  void start() {
    thread_ = std::thread([this] {
      nameThisThread("corvana-draw");
      if (Status drawn = guarded([&] { return run(); }); !drawn) {
        handover_.fail(std::move(drawn).takeError());
      }
    });
  }

 private:
  // Draws on this thread and encodes on one it starts and joins here.
  Status run() {
    const auto first = handover_.nextSegment();
    if (!first) return done();
    if (*first != firstOfRender_) runLater();
    BoundedQueue<DrawnFrame> frames(kQueuedFrames);
    BoundedQueue<ff::Frame> spare(kQueuedFrames + 4);
    Status encoded = done();
    std::thread encoder([&] {
      // Named before the encoder starts its own threads, which take the name.
      nameThisThread("corvana-encode");
      encoded = guarded([&] { return encode(frames, spare); });
      if (!encoded) frames.close();
    });
    Status drawn = guarded([&] { return draw(*first, frames, spare); });
    frames.close();
    encoder.join();
    CORVANA_CHECK(std::move(drawn));
    return encoded;
  }

  // Draws segment `first`, then the next ones no one has taken.
  Status draw(std::int64_t first, BoundedQueue<DrawnFrame>& frames,
              BoundedQueue<ff::Frame>& spare) {
    for (std::optional<std::int64_t> segment = first; segment; segment = handover_.nextSegment()) {
      const FrameSpan span = framesOfSegments({*segment, *segment + 1}, plan_.grid.count);
      for (std::int64_t k = span.begin; k < span.end; ++k) {
        if (handover_.stopped()) return done();
        CORVANA_CHECK(compositor_.compose(plan_.grid.timeOf(k)));
        auto reused = spare.tryPop();
        ff::Frame frame = reused ? std::move(*reused) : ff::makeFrame();
        if (!frame) return outOfMemory();
        if (!reused) {
          frame->format = AV_PIX_FMT_YUV420P;
          frame->width = plan_.width;
          frame->height = plan_.height;
          if (av_frame_get_buffer(frame.get(), 0) < 0) return outOfMemory();
        } else if (av_frame_make_writable(frame.get()) < 0) {
          return outOfMemory();
        }
        canvas_.writeYuv420(*frame);
        // A closed queue: the encoder failed and says why.
        if (!frames.push({k, std::move(frame)})) return done();
      }
    }
    return done();
  }

  Status encode(BoundedQueue<DrawnFrame>& frames, BoundedQueue<ff::Frame>& spare) {
    SegmentEncoder encoder(plan_.width, plan_.height, plan_.grid);
    EncodedSegment segment;
    const PacketSink keep = [&](AVPacket& packet) { return segment.append(packet); };
    while (auto item = frames.pop()) {
      CORVANA_CHECK(encoder.encode(*item->frame, item->k, keep));
      encoded_.add();
      spare.push(std::move(item->frame));
      const std::int64_t index = item->k / kSegmentFrames;
      if (item->k + 1 == std::min(plan_.grid.count, (index + 1) * kSegmentFrames)) {
        CORVANA_CHECK(handover_.deliver(index, std::move(segment)));
        segment = EncodedSegment();
      }
    }
    return done();
  }

  const DrawingPlan& plan_;
  std::int64_t firstOfRender_;
  SegmentHandover& handover_;
  EncodedCount& encoded_;
  Canvas canvas_;
  VideoCompositor compositor_;
  std::thread thread_;
};

}  // namespace

Status encodeSegments(const DrawingPlan& plan, FrameSpan frames, WorkerShare share,
                      const PacketSink& sink, const std::function<void(float)>& progress) {
  if (frames.empty()) return done();
  const FrameSpan segments{frames.begin / kSegmentFrames,
                           (frames.end + kSegmentFrames - 1) / kSegmentFrames};
  SegmentHandover handover(segments, kWaitingBytes);
  EncodedCount encoded(frames.size(), progress);
  const auto count = static_cast<int>(
      std::clamp<std::int64_t>(share.workers, 1, std::max<std::int64_t>(1, segments.size())));

  // Declared in this order so that, however this function is left (a
  // thread that cannot start throws), the hand-over is closed before the
  // workers are joined, and they stop at their next segment.
  std::vector<std::unique_ptr<SegmentWorker>> workers;
  struct CloseFirst {
    SegmentHandover& handover;
    ~CloseFirst() { handover.close(); }
  } closeFirst{handover};
  for (int i = 0; i < count; ++i) {
    workers.push_back(std::make_unique<SegmentWorker>(plan, share.decodeThreads, segments.begin,
                                                      handover, encoded));
  }
  for (auto& worker : workers) worker->start();
  return guarded([&]() -> Status {
    std::int64_t pictures = 0;
    for (std::int64_t index = segments.begin; index < segments.end; ++index) {
      CORVANA_TRY(segment, handover.take(index));
      pictures += segment.pictures();
      CORVANA_CHECK(segment.replay(sink));
    }
    if (pictures != frames.size()) {
      return Error{ErrorKind::writeFailed,
                   "the H.264 encoder gave fewer pictures than it was given"};
    }
    return done();
  });
}

}  // namespace corvana::media::engine
