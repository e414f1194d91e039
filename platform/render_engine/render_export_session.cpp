/*
 * Renders a composition to an H.264 movie in one go, renders one part of it to a part file, or
 * joins finished parts into the movie. Each of these starts from the same plan of frame size,
 * frame grid and sound length, which is what lets separately made parts fit together. Pictures are
 * drawn on the calling thread and encoded on a second one, with one queue carrying frames forward
 * and another bringing them back for reuse. Sound goes only into complete movies, where the writer
 * pulls it from the mixer.
 */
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
#include "platform/render_engine/output/frame_grid.h"
#include "platform/render_engine/output/movie_writer.h"
#include "platform/render_engine/output/part_file.h"
#include "platform/render_engine/output/segment_encoder.h"
#include "platform/render_engine/output/segments.h"
#include "platform/render_engine/paint/canvas.h"
#include "platform/render_engine/paint/video_compositor.h"

namespace corvana::media {
namespace {

using engine::FrameGrid;
using engine::FrameSpan;

// Frames waiting between the compositor and the encoder: enough to keep
// both busy, few enough that memory does not grow with the render.
constexpr std::size_t kQueuedItems = 8;

// Finds the clip that starts earliest on any track, or null when there is none. Only the first
// non-empty segment of each track is looked at, which relies on segments being in timeline order.
// On a tie the earlier track wins. The result points into the tracks' own segments.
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

// Goes by track order, not by time, unlike firstClip. A track whose first clip has no usable
// displayed size is passed over for the next one, and 1280 x 720 is used when no track offers any.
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

// Takes the average rate of the source track behind the earliest clip. Without a clip, or when its
// track index is not found in the source, the default FrameRate is returned.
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

// The upper limit also keeps the later conversion to int in encodedSide well within range.
bool usableSize(graphics::Size s) {
  return std::isfinite(s.width) && std::isfinite(s.height) && s.width > 0 && s.height > 0 &&
         s.width <= 16384 && s.height <= 16384;
}

// H.264 4:2:0 needs even sides: the nearest even number, at least 2.
int encodedSide(double side) {
  // 1080 stays 1080, 1079 becomes 1080, 1081 becomes 1082, and 0.4 is raised to 2.
  return std::max(2, 2 * static_cast<int>(std::floor(side / 2 + 0.5)));
}

// The encoder's thread, closed and joined however the producer leaves (an
// error or an exception), so that it never outlives what it borrows.
class EncoderThread {
 public:
  EncoderThread(engine::BoundedQueue<ff::Frame>& queue, std::thread thread)
      : queue_(queue), thread_(std::move(thread)) {}
  ~EncoderThread() { stop(); }
  EncoderThread(const EncoderThread&) = delete;
  EncoderThread& operator=(const EncoderThread&) = delete;

  // Lets it encode what is queued and waits for it to end.
  void stop() {
    // Closing has to come before the join: the thread may be waiting in pop, and would then never
    // end. The joinable test lets the destructor call this again after an explicit stop.
    queue_.close();
    if (thread_.joinable()) thread_.join();
  }

 private:
  engine::BoundedQueue<ff::Frame>& queue_;
  std::thread thread_;
};

// What every kind of render works out first: the frame size and the grid.
struct RenderPlan {
  // The size as requested, possibly odd or fractional, in which the compositor lays out its
  // layers; width and height are the even sides that the canvas and the encoder use.
  graphics::Size renderSize;
  int width = 0;
  int height = 0;
  FrameGrid grid;
  std::int64_t totalSamples = 0;
};

// Works only from the composition and the options, so a part and the later assembly reach the same
// grid when given the same input; mismatch checks that they did.
Result<RenderPlan> planRender(const Composition& media, const RenderOptions& options) {
  const auto videoTracks = media.tracks(MediaType::video);
  RenderPlan plan;
  engine::FrameRate rate;
  // A video composition decides both size and rate, and options.renderSize is then not consulted.
  if (options.videoComposition) {
    plan.renderSize = options.videoComposition->renderSize();
    rate = engine::rateFromFrameDuration(options.videoComposition->frameDuration());
  } else {
    plan.renderSize = options.renderSize ? *options.renderSize : defaultRenderSize(videoTracks);
    rate = rateOfFirstClip(videoTracks);
  }
  if (!usableSize(plan.renderSize)) {
    char text[96];
    std::snprintf(text, sizeof text, "the frame size %g x %g cannot be encoded",
                  plan.renderSize.width, plan.renderSize.height);
    return Error{ErrorKind::unsupported, text};
  }
  plan.width = encodedSide(plan.renderSize.width);
  plan.height = encodedSide(plan.renderSize.height);

  double total = media.duration().seconds();
  // A duration that is not finite counts as zero. The minimum can only lengthen the render: 4
  // seconds with a minimum of 6 gives 6.
  if (!std::isfinite(total)) total = 0;
  const double minimum = options.minimumDuration.seconds();
  if (std::isfinite(minimum)) total = std::max(total, minimum);
  plan.grid = engine::makeFrameGrid(total, rate);
  // Taken from the grid's length rather than from `total`, so that sound and pictures are planned
  // for the same span.
  plan.totalSamples =
      static_cast<std::int64_t>(std::llround(plan.grid.totalSeconds * engine::kSampleRate));
  return plan;
}

// Draws the frames of `span` and encodes them segment by segment on a
// thread of its own, beside the drawing; every packet goes to `sink` on that
// thread, in decode order.
Status drawAndEncode(const Composition& media, const RenderOptions& options, const RenderPlan& plan,
                     FrameSpan span, const engine::PacketSink& sink,
                     const std::function<void(float)>& progress) {
  // Leaves before a thread is started, and keeps the progress division below from dividing by
  // zero.
  if (span.empty()) return done();
  engine::SegmentEncoder segments(plan.width, plan.height, plan.grid);
  std::int64_t packets = 0;
  // Counts a packet only once the sink has accepted it. This runs on the encoder's thread, and so
  // does `progress`: packet 75 of 300 reports 0.25.
  const engine::PacketSink counted = [&](AVPacket& packet) -> Status {
    CORVANA_CHECK(sink(packet));
    ++packets;
    progress(static_cast<float>(static_cast<double>(packets) / static_cast<double>(span.size())));
    return done();
  };

  // The queue hands frames over in order, and used frames come back for
  // reuse.
  engine::BoundedQueue<ff::Frame> queue(kQueuedItems);
  // At most 10 frames exist: 8 queued, one being encoded and one being filled, since a new one is
  // made only when this queue is empty. With 12 places a returned frame finds room.
  engine::BoundedQueue<ff::Frame> spare(kQueuedItems + 4);
  // Written by the encoder's thread and read here only after encoder.stop() has joined it, so it
  // needs no lock.
  Status encoded = done();
  const auto encode = [&] {
    // Nothing may leave a thread's function (that would end the process):
    // what the encoder throws becomes the render's failure.
    try {
      for (std::int64_t k = span.begin; k < span.end; ++k) {
        auto frame = queue.pop();
        // Nothing comes out once the queue is closed and drained, which happens early when drawing
        // has failed.
        if (!frame) break;
        encoded = segments.encode(**frame, k, counted);
        if (!encoded) break;
        spare.push(std::move(*frame));
      }
    } catch (const std::bad_alloc& e) {
      encoded = Error{ErrorKind::outOfMemory, e.what()};
    } catch (const std::exception& e) {
      encoded = Error{ErrorKind::writeFailed, e.what()};
    } catch (...) {
      encoded = Error{ErrorKind::writeFailed, {}};
    }
    // Without this the producer could wait forever to push into a full queue that nobody empties.
    if (!encoded) queue.close();
  };
  // Declared after everything the thread borrows, so it is destroyed, and the thread joined,
  // before any of that goes away.
  EncoderThread encoder(queue, std::thread(encode));

  // A function of its own so that a failed check returns only from here, and the encoder is still
  // stopped before any error is reported.
  const auto produce = [&]() -> Status {
    engine::Canvas canvas(plan.width, plan.height);
    engine::VideoCompositor compositor(media, options.videoComposition.get(), plan.renderSize,
                                       canvas);
    for (std::int64_t k = span.begin; k < span.end; ++k) {
      CORVANA_CHECK(compositor.compose(plan.grid.timeOf(k)));
      // Does not wait: if no used frame is back yet, a new one is made.
      auto reused = spare.tryPop();
      ff::Frame frame = reused ? std::move(*reused) : ff::makeFrame();
      if (!frame) return outOfMemory();
      // Moving the frame out leaves `reused` itself set, so it still tells old from new. An old
      // frame's buffers may still be referenced by the encoder; av_frame_make_writable then gives
      // the frame its own copy, so drawing cannot alter a picture still being encoded.
      if (!reused) {
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = plan.width;
        frame->height = plan.height;
        if (av_frame_get_buffer(frame.get(), 0) < 0) return outOfMemory();
      } else if (av_frame_make_writable(frame.get()) < 0) {
        return outOfMemory();
      }
      canvas.writeYuv420(*frame);
      // A refused push means the encoder has failed and closed the queue. Success is returned so
      // that the cause, held in `encoded`, is what gets reported.
      if (!queue.push(std::move(frame))) return done();
    }
    return done();
  };
  Status produced = produce();
  encoder.stop();
  CORVANA_CHECK(std::move(produced));
  CORVANA_CHECK(std::move(encoded));
  // Catches an encoder that ends without an error but has not delivered one packet per frame.
  if (packets != span.size()) {
    return Error{ErrorKind::writeFailed, "the H.264 encoder gave fewer pictures than it was given"};
  }
  return done();
}

// The mixed sound of the whole timeline, block by block.
engine::SoundSource soundOf(engine::AudioMixer& mixer) {
  // An empty source stands for a movie without sound. The returned function refers to the mixer,
  // which must therefore outlive the writer; the callers declare it first.
  if (!mixer.hasAudio()) return {};
  return [&mixer](AVFrame& block) { return mixer.next(block); };
}

Status renderWhole(const ExportSettings& settings, const RenderOptions& options,
                   const RenderPlan& plan, const std::function<void(float)>& progress) {
  const Composition& media = *settings.composition;
  // The stream's set-up is obtained before any picture is encoded, because the writer needs it to
  // open the movie.
  CORVANA_TRY(video, engine::SegmentEncoder::describe(plan.width, plan.height, plan.grid));
  engine::AudioMixer mixer(media, options.audioMix.get(), plan.totalSamples);
  engine::MovieWriter writer;
  CORVANA_CHECK(writer.open(settings.outputPath, video, soundOf(mixer)));
  // The sound is mixed and encoded on the encoder's thread, as the writer
  // asks for it between pictures.
  CORVANA_CHECK(drawAndEncode(
      media, options, plan, {0, plan.grid.count},
      [&writer](AVPacket& packet) { return writer.writeVideo(packet); }, progress));
  // The encoder's thread has been joined by now, so the writer is never used from two threads at
  // once.
  return writer.finish();
}

// Writes the packets of one part's whole segments, without sound, which assemble mixes for the
// full timeline. An empty frame span still yields a part file with its header.
Status renderOnePart(const ExportSettings& settings, const RenderOptions& options,
                     const RenderPlan& plan, const std::function<void(float)>& progress,
                     RenderPartSummary& summary) {
  const RenderPartRequest& part = *options.part;
  const std::int64_t segments = engine::segmentCount(plan.grid.count);
  const FrameSpan frames = engine::framesOfSegments(
      engine::segmentsOfPart(segments, part.index, part.count), plan.grid.count);
  CORVANA_TRY(video, engine::SegmentEncoder::describe(plan.width, plan.height, plan.grid));
  // Records what mismatch later compares: position, frame span, encoder set-up and the caller's
  // stamp.
  engine::PartHeader header;
  header.index = part.index;
  header.count = part.count;
  header.totalFrames = plan.grid.count;
  header.frames = frames;
  header.video = std::move(video);
  header.stamp = part.stamp;
  CORVANA_TRY(writer, engine::PartFileWriter::create(part.path, header));
  CORVANA_CHECK(drawAndEncode(
      *settings.composition, options, plan, frames,
      [&writer](AVPacket& packet) { return writer.write(packet); }, progress));
  CORVANA_CHECK(writer.finish());
  // Filled in only after the part file has been finished, so a failed render reports no summary.
  summary = {frames.begin, frames.size(), plan.grid.count, segments};
  return done();
}

// Why a part cannot go into this movie, or nothing when it can.
std::optional<std::string> mismatch(const engine::PartHeader& part, int index, int count,
                                    const PartStamp& stamp, const RenderPlan& plan,
                                    const engine::VideoStreamSetup& video) {
  // Position is checked first, so that parts passed in the wrong order are reported as such and
  // not as stale.
  if (part.count != count || part.index != index) {
    return "was made as part " + std::to_string(part.index) + " of " + std::to_string(part.count);
  }
  // Runs to the longer of the two stamps, so a missing or extra entry counts as a difference. If
  // two entries agree and only one side has a third, the message names that third entry.
  for (std::size_t i = 0; i < std::max(part.stamp.size(), stamp.size()); ++i) {
    if (i >= part.stamp.size() || i >= stamp.size() || part.stamp[i] != stamp[i]) {
      return "is stale: " + (i < stamp.size() ? stamp[i].first : part.stamp[i].first);
    }
  }
  // The same calculation as in renderOnePart, so a part made from a timeline of another length is
  // turned away.
  const FrameSpan frames = engine::framesOfSegments(
      engine::segmentsOfPart(engine::segmentCount(plan.grid.count), index, count), plan.grid.count);
  if (part.totalFrames != plan.grid.count || part.frames.begin != frames.begin ||
      part.frames.end != frames.end) {
    return "is stale: made for another frame grid";
  }
  // The movie has a single video set-up, taken from the encoder on this machine, and each part's
  // packets must match it.
  if (!(part.video == video)) return "is stale: made with another H.264 encoder";
  return std::nullopt;
}

Status assemble(const ExportSettings& settings, const RenderOptions& options,
                const RenderPlan& plan, const std::function<void(float)>& progress) {
  const RenderAssemblyRequest& request = *options.assembly;
  // The position in partPaths gives the part number, counted from 1.
  const int count = static_cast<int>(request.partPaths.size());
  CORVANA_TRY(video, engine::SegmentEncoder::describe(plan.width, plan.height, plan.grid));

  // Every part is read and checked whole before the movie is begun.
  std::vector<engine::PartFileReader> parts;
  for (int k = 1; k <= count; ++k) {
    const std::string& path = request.partPaths[static_cast<std::size_t>(k - 1)];
    const std::string which = "part " + std::to_string(k) + " of " + std::to_string(count);
    auto opened = engine::PartFileReader::open(path);
    if (!opened) {
      Error error = std::move(opened).takeError();
      if (error.kind == ErrorKind::cannotOpen) {
        return Error{ErrorKind::cannotOpen, which + " is missing: " + error.message};
      }
      return prefixed(which + ": ", std::move(error));
    }
    if (auto why = mismatch(opened->header(), k, count, request.stamp, plan, video)) {
      return Error{ErrorKind::refused, which + ": " + path + " " + *why};
    }
    parts.push_back(std::move(*opened));
  }

  engine::AudioMixer mixer(*settings.composition, options.audioMix.get(), plan.totalSamples);
  engine::MovieWriter writer;
  CORVANA_CHECK(writer.open(settings.outputPath, video, soundOf(mixer)));
  ff::Packet packet = ff::makePacket();
  if (!packet) return outOfMemory();
  std::int64_t written = 0;
  for (engine::PartFileReader& part : parts) {
    for (;;) {
      Status next = part.next(*packet);
      // Tested before the check below, because the end of a part is also told through Status and
      // must not be taken for a failure.
      if (next.atEnd()) break;
      CORVANA_CHECK(std::move(next));
      CORVANA_CHECK(writer.writeVideo(*packet));
      ++written;
      progress(static_cast<float>(static_cast<double>(written) / plan.grid.count));
    }
  }
  return writer.finish();
}

Status render(const ExportSettings& settings, const RenderOptions& options,
              const std::function<void(float)>& progress, RenderPartSummary& summary) {
  // Planned before anything is opened, so an unusable frame size fails without touching the
  // output. If both are set, `part` takes precedence over `assembly`.
  CORVANA_TRY(plan, planRender(*settings.composition, options));
  if (options.part) return renderOnePart(settings, options, plan, progress, summary);
  if (options.assembly) return assemble(settings, options, plan, progress);
  return renderWhole(settings, options, plan, progress);
}

}  // namespace

std::string renderEngineBuild() {
  // Unpacks the integer form in which FFmpeg's libraries report their versions. The values come
  // from calls into the libraries, so they describe those actually loaded, not the headers
  // compiled against.
  const auto version = [](unsigned v) {
    return std::to_string(AV_VERSION_MAJOR(v)) + "." + std::to_string(AV_VERSION_MINOR(v)) + "." +
           std::to_string(AV_VERSION_MICRO(v));
  };
  return std::string("FFmpeg ") + av_version_info() + " (libavcodec " + version(avcodec_version()) +
         ", libavformat " + version(avformat_version()) + ", libavutil " +
         version(avutil_version()) + ")";
}

std::string renderInstructionSet() {
  return engine::SegmentEncoder::instructionSet();
}

RenderExportSession::RenderExportSession(std::shared_ptr<const Composition> composition)
    : ExportSession(std::move(composition)) {}

ExportSession::Job RenderExportSession::makeJob() const {
  // Captures copies instead of `this`, so options set on the session later do not reach a job
  // already made.
  return [options = options_, summary = partSummary_](
             const ExportSettings& settings, const std::function<void(float)>& progress) -> Status {
    RenderPartSummary made;
    CORVANA_CHECK(render(settings, options, progress, made));
    // Reached only on success; a failed render leaves the summary as it was.
    if (options.part) *summary = made;
    return done();
  };
}

}  // namespace corvana::media
