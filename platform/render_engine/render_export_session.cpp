#include "platform/render_engine/render_export_session.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <new>
#include <thread>

#include "platform/render_engine/audio/audio_format.h"
#include "platform/render_engine/audio/audio_mixer.h"
#include "platform/render_engine/output/bounded_queue.h"
#include "platform/render_engine/paint/canvas.h"
#include "platform/render_engine/output/frame_grid.h"
#include "platform/render_engine/output/movie_writer.h"
#include "platform/render_engine/paint/video_compositor.h"

namespace corvana::media {
namespace {

using engine::FrameGrid;

// Frames waiting between the compositor and the encoders: enough to keep
// both busy, few enough that memory does not grow with the render.
constexpr std::size_t kQueuedItems = 8;

const CompositionSegment* firstClip(const std::vector<CompositionTrack*>& tracks) {
  const CompositionSegment* first = nullptr;
  for (const CompositionTrack* track : tracks) {
    for (const auto& segment : track->segments()) {
      if (segment.isEmpty()) continue;
      if (first == nullptr || segment.target.start < first->target.start) first = &segment;
      break;
    }
  }
  return first;
}

graphics::Size defaultRenderSize(const std::vector<CompositionTrack*>& tracks) {
  for (const CompositionTrack* track : tracks) {
    for (const auto& segment : track->segments()) {
      if (segment.isEmpty()) continue;
      const graphics::Size shown =
          engine::displayedSize(segment.sourceNaturalSize, segment.sourceTransform);
      if (shown.width > 0 && shown.height > 0) return shown;
      break;
    }
  }
  return {1280, 720};
}

engine::FrameRate rateOfFirstClip(const std::vector<CompositionTrack*>& tracks) {
  const CompositionSegment* clip = firstClip(tracks);
  if (clip == nullptr) return {};
  for (const AssetTrack& track : clip->source->allTracks()) {
    if (track.trackIndex == clip->sourceTrackIndex) {
      return engine::rateFromAverage(track.nominalFrameRate);
    }
  }
  return {};
}

bool usableSize(graphics::Size s) {
  return std::isfinite(s.width) && std::isfinite(s.height) && s.width > 0 && s.height > 0 &&
         s.width <= 16384 && s.height <= 16384;
}

// H.264 4:2:0 needs even sides: the nearest even number, at least 2.
int encodedSide(double side) {
  return std::max(2, 2 * static_cast<int>(std::floor(side / 2 + 0.5)));
}

struct QueuedFrame {
  ff::Frame frame;
  bool video = false;
  std::int64_t index = 0;
};

// The encoder's thread, closed and joined however the producer leaves (an
// error or an exception), so that it never outlives what it borrows.
class EncoderThread {
 public:
  EncoderThread(engine::BoundedQueue<QueuedFrame>& queue, std::thread thread)
      : queue_(queue), thread_(std::move(thread)) {}
  ~EncoderThread() { stop(); }
  EncoderThread(const EncoderThread&) = delete;
  EncoderThread& operator=(const EncoderThread&) = delete;

  // Lets it encode what is queued and waits for it to end.
  void stop() {
    queue_.close();
    if (thread_.joinable()) thread_.join();
  }

 private:
  engine::BoundedQueue<QueuedFrame>& queue_;
  std::thread thread_;
};

// The whole render: frames drawn and sound mixed for every grid step,
// encoded beside the compositing, into the output file.
Status render(const ExportSettings& settings, const RenderOptions& options,
              const std::function<void(float)>& progress) {
  const Composition& media = *settings.composition;
  const auto videoTracks = media.tracks(MediaType::video);

  graphics::Size renderSize;
  engine::FrameRate rate;
  if (options.videoComposition) {
    renderSize = options.videoComposition->renderSize();
    rate = engine::rateFromFrameDuration(options.videoComposition->frameDuration());
  } else {
    renderSize = options.renderSize ? *options.renderSize : defaultRenderSize(videoTracks);
    rate = rateOfFirstClip(videoTracks);
  }
  if (!usableSize(renderSize)) {
    char text[96];
    std::snprintf(text, sizeof text, "the frame size %g x %g cannot be encoded", renderSize.width,
                  renderSize.height);
    return Error{ErrorKind::unsupported, text};
  }
  const int width = encodedSide(renderSize.width);
  const int height = encodedSide(renderSize.height);

  double total = media.duration().seconds();
  if (!std::isfinite(total)) total = 0;
  const double minimum = options.minimumDuration.seconds();
  if (std::isfinite(minimum)) total = std::max(total, minimum);
  const FrameGrid grid = engine::makeFrameGrid(total, rate);
  const auto totalSamples =
      static_cast<std::int64_t>(std::llround(grid.totalSeconds * engine::kSampleRate));

  engine::AudioMixer mixer(media, options.audioMix.get(), totalSamples);
  engine::MovieWriter writer;
  CORVANA_CHECK(writer.open(settings.outputPath, width, height, grid, mixer.hasAudio()));
  writer.onVideoPacket([&progress, &grid](std::int64_t written) {
    progress(static_cast<float>(static_cast<double>(written) / grid.count));
  });

  // Encoding runs beside the compositing; the queue hands frames over in
  // order, and used frames come back for reuse.
  engine::BoundedQueue<QueuedFrame> queue(kQueuedItems);
  engine::BoundedQueue<ff::Frame> spare(kQueuedItems + 4);
  Status encoded = done();
  const auto encode = [&] {
    // Nothing may leave a thread's function (that would end the process):
    // what the encoder throws becomes the render's failure.
    try {
      while (auto item = queue.pop()) {
        encoded = item->video ? writer.writeVideo(*item->frame, item->index)
                              : writer.writeAudio(*item->frame);
        if (!encoded) break;
        if (item->video) spare.push(std::move(item->frame));
      }
    } catch (const std::bad_alloc& e) {
      encoded = Error{ErrorKind::outOfMemory, e.what()};
    } catch (const std::exception& e) {
      encoded = Error{ErrorKind::writeFailed, e.what()};
    } catch (...) {
      encoded = Error{ErrorKind::writeFailed, {}};
    }
    if (!encoded) queue.close();
  };
  EncoderThread encoder(queue, std::thread(encode));

  const auto produce = [&]() -> Status {
    engine::Canvas canvas(width, height);
    engine::VideoCompositor compositor(media, options.videoComposition.get(), renderSize, canvas);
    for (std::int64_t k = 0; k < grid.count; ++k) {
      CORVANA_CHECK(compositor.compose(grid.timeOf(k)));
      auto reused = spare.tryPop();
      ff::Frame frame = reused ? std::move(*reused) : ff::makeFrame();
      if (!frame) return outOfMemory();
      if (!reused) {
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = width;
        frame->height = height;
        if (av_frame_get_buffer(frame.get(), 0) < 0) {
          return outOfMemory();
        }
      } else if (av_frame_make_writable(frame.get()) < 0) {
        return outOfMemory();
      }
      canvas.writeYuv420(*frame);
      if (!queue.push({std::move(frame), true, k})) return done();

      // The sound up to the end of this frame follows it, so that the file
      // interleaves the two.
      const std::int64_t soundEnd =
          k + 1 == grid.count
              ? totalSamples
              : std::min(totalSamples, static_cast<std::int64_t>(std::llround(
                                           grid.timeOf(k + 1).seconds() * engine::kSampleRate)));
      while (mixer.hasAudio() && mixer.position() < soundEnd) {
        ff::Frame block = ff::makeFrame();
        if (!block) return outOfMemory();
        CORVANA_CHECK(mixer.next(*block));
        if (!queue.push({std::move(block), false, 0})) return done();
      }
    }
    return done();
  };
  Status produced = produce();
  encoder.stop();
  CORVANA_CHECK(std::move(produced));
  CORVANA_CHECK(std::move(encoded));
  return writer.finish();
}

}  // namespace

RenderExportSession::RenderExportSession(std::shared_ptr<const Composition> composition)
    : ExportSession(std::move(composition)) {}

ExportSession::Job RenderExportSession::makeJob() const {
  return [options = options_](const ExportSettings& settings,
                              const std::function<void(float)>& progress) -> Status {
    return render(settings, options, progress);
  };
}

}  // namespace corvana::media
