/*
 * Renders a composition to a movie, to one part of its pictures, or to a movie joined from such
 * parts. A single plan (frame size, frame grid, sample count) is worked out first and all three
 * ways build on it, which lets a part made in one run be checked against the plan of another.
 * Parts carry pictures only; the sound is mixed for the whole timeline when the movie itself is
 * written. The job from makeJob() runs render(), which picks the way from the options.
 */
#include "platform/render_engine/render_export_session.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/base/machine_resources.h"
#include "platform/render_engine/audio/audio_format.h"
#include "platform/render_engine/audio/audio_mixer.h"
#include "platform/render_engine/output/frame_grid.h"
#include "platform/render_engine/output/movie_writer.h"
#include "platform/render_engine/output/part_file.h"
#include "platform/render_engine/output/segment_encoder.h"
#include "platform/render_engine/output/segments.h"
#include "platform/render_engine/paint/video_compositor.h"
#include "platform/render_engine/pipeline/segment_workers.h"
#include "platform/render_engine/pipeline/sound_stage.h"
#include "platform/render_engine/pipeline/worker_budget.h"

namespace corvana::media {
namespace {

using engine::FrameGrid;
using engine::FrameSpan;

// Only the first non-empty segment of each track is compared, which relies on a track's segments
// being in time order. On equal starts the earlier track wins; without clips the result is null.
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

// Goes by track order, not by time: the first track whose first clip shows a positive size
// decides. A clip without one ends the search in its track, and the next track is tried.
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

// The rate comes from the source track the clip was cut from, found by its index. A timeline
// without clips, or an index that matches nothing, gives a default-constructed rate.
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

// Has to pass before encodedSide() runs, since converting a NaN, infinite or huge double to int is
// undefined.
bool usableSize(graphics::Size s) {
  return std::isfinite(s.width) && std::isfinite(s.height) && s.width > 0 && s.height > 0 &&
         s.width <= 16384 && s.height <= 16384;
}

// H.264 4:2:0 needs even sides: the nearest even number, at least 2.
int encodedSide(double side) {
  // An odd side goes up: 1079 gives floor(540.0) = 540 and so 1080, and 1081 gives 1082. A side of
  // 0.5 would give 0, which the lower bound lifts to 2.
  return std::max(2, 2 * static_cast<int>(std::floor(side / 2 + 0.5)));
}

// What every kind of render works out first: the frame size and the grid.
struct RenderPlan {
  graphics::Size renderSize;
  int width = 0;
  int height = 0;
  FrameGrid grid;
  std::int64_t totalSamples = 0;
};

Result<RenderPlan> planRender(const Composition& media, const RenderOptions& options) {
  const auto videoTracks = media.tracks(MediaType::video);
  RenderPlan plan;
  engine::FrameRate rate;
  // A video composition settles both size and rate, so options.renderSize counts only without one.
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

  // A duration that is not finite counts as zero, and the minimum can lengthen the movie but never
  // shorten it.
  double total = media.duration().seconds();
  if (!std::isfinite(total)) total = 0;
  const double minimum = options.minimumDuration.seconds();
  if (std::isfinite(minimum)) total = std::max(total, minimum);
  plan.grid = engine::makeFrameGrid(total, rate);
  // Counted from the grid's length rather than from `total`, so that the sound is as long as the
  // pictures laid out on the grid.
  plan.totalSamples =
      static_cast<std::int64_t>(std::llround(plan.grid.totalSeconds * engine::kSampleRate));
  return plan;
}

// What the workers draw.
engine::DrawingPlan drawingOf(const Composition& media, const RenderOptions& options,
                              const RenderPlan& plan) {
  // The values follow the member order of DrawingPlan. The plan borrows the composition and the
  // video composition by pointer, so both must outlive the encoding.
  return {&media,   options.videoComposition.get(), plan.renderSize, plan.width, plan.height,
          plan.grid};
}

// The largest picture any clip of a video track decodes.
std::int64_t largestSourcePicture(const std::vector<CompositionTrack*>& tracks) {
  std::int64_t largest = 0;
  for (const CompositionTrack* track : tracks) {
    for (const auto& segment : track->segments()) {
      if (segment.isEmpty()) continue;
      for (const AssetTrack& source : segment.source->allTracks()) {
        if (source.trackIndex != segment.sourceTrackIndex) continue;
        // Stored samples count here, not the displayed size, because decoder memory grows with
        // what is stored. Without any clip the result stays 0.
        const double pixels = source.storedSize.width * source.storedSize.height;
        if (std::isfinite(pixels)) largest = std::max(largest, static_cast<std::int64_t>(pixels));
      }
    }
  }
  return largest;
}

// For example, 15 CPUs, 1080p output and one track of 1080p sources start at two workers with 7
// decode threads each. One worker is reckoned at 2073600 * 325 + 23 * 3 * 2073600 = 816998400
// bytes, so two are kept only if usable memory is at least four times that, about 3.3 GB.
engine::WorkerShare workerShare(const Composition& media, const RenderPlan& plan) {
  const auto tracks = media.tracks(MediaType::video);
  engine::WorkerLoad load;
  load.outputPixels = static_cast<std::int64_t>(plan.width) * plan.height;
  load.sourcePixels = largestSourcePicture(tracks);
  load.videoTracks = static_cast<int>(std::max<std::size_t>(1, tracks.size()));
  return engine::shareMachine({base::usableCpus(), base::usableMemoryBytes()}, load);
}

// The sound stage of the whole timeline, started, or none when nothing
// sounds.
Result<std::unique_ptr<engine::SoundStage>> soundOf(const Composition& media,
                                                    const RenderOptions& options,
                                                    const RenderPlan& plan) {
  auto mixer =
      std::make_unique<engine::AudioMixer>(media, options.audioMix.get(), plan.totalSamples);
  // A null stage is a valid result, not a failure: the callers pass it on to the writer as a null
  // pointer.
  if (!mixer->hasAudio()) return std::unique_ptr<engine::SoundStage>();
  return engine::SoundStage::start(std::move(mixer));
}

Status renderWhole(const ExportSettings& settings, const RenderOptions& options,
                   const RenderPlan& plan, const std::function<void(float)>& progress) {
  const Composition& media = *settings.composition;
  // The stream setup and the sound encoder come before the writer opens the output path, so a
  // failure in either leaves that path untouched. The sound is also declared before the writer,
  // which holds a plain pointer to it, and is therefore destroyed after it.
  CORVANA_TRY(video, engine::SegmentEncoder::describe(plan.width, plan.height, plan.grid));
  CORVANA_TRY(sound, soundOf(media, options, plan));
  engine::MovieWriter writer;
  CORVANA_CHECK(writer.open(settings.outputPath, video, sound.get()));
  CORVANA_CHECK(engine::encodeSegments(
      drawingOf(media, options, plan), {0, plan.grid.count}, workerShare(media, plan),
      [&writer](AVPacket& packet) { return writer.writeVideo(packet); }, progress));
  return writer.finish();
}

Status renderOnePart(const ExportSettings& settings, const RenderOptions& options,
                     const RenderPlan& plan, const std::function<void(float)>& progress,
                     RenderPartSummary& summary) {
  const RenderPartRequest& part = *options.part;
  const std::int64_t segments = engine::segmentCount(plan.grid.count);
  // The part's frames are whole segments, cut only by the grid's end. mismatch() repeats this
  // arithmetic when the movie is assembled, so the two must stay alike.
  const FrameSpan frames = engine::framesOfSegments(
      engine::segmentsOfPart(segments, part.index, part.count), plan.grid.count);
  CORVANA_TRY(video, engine::SegmentEncoder::describe(plan.width, plan.height, plan.grid));
  engine::PartHeader header;
  header.index = part.index;
  header.count = part.count;
  header.totalFrames = plan.grid.count;
  header.frames = frames;
  header.video = std::move(video);
  header.stamp = part.stamp;
  CORVANA_TRY(writer, engine::PartFileWriter::create(part.path, header));
  const Composition& media = *settings.composition;
  CORVANA_CHECK(engine::encodeSegments(
      drawingOf(media, options, plan), frames, workerShare(media, plan),
      [&writer](AVPacket& packet) { return writer.write(packet); }, progress));
  CORVANA_CHECK(writer.finish());
  // Filled in only once the part file is finished, so a failed render reports no frames.
  summary = {frames.begin, frames.size(), plan.grid.count, segments};
  return done();
}

// Why a part cannot go into this movie, or nothing when it can.
std::optional<std::string> mismatch(const engine::PartHeader& part, int index, int count,
                                    const PartStamp& stamp, const RenderPlan& plan,
                                    const engine::VideoStreamSetup& video) {
  if (part.count != count || part.index != index) {
    return "was made as part " + std::to_string(part.index) + " of " + std::to_string(part.count);
  }
  // Runs to the longer of the two stamps, so an entry missing on either side is a mismatch too.
  // With three entries against two equal ones, i = 2 names the third from whichever stamp has it.
  // Entries are compared by position, so their order matters.
  for (std::size_t i = 0; i < std::max(part.stamp.size(), stamp.size()); ++i) {
    if (i >= part.stamp.size() || i >= stamp.size() || part.stamp[i] != stamp[i]) {
      return "is stale: " + (i < stamp.size() ? stamp[i].first : part.stamp[i].first);
    }
  }
  const FrameSpan frames = engine::framesOfSegments(
      engine::segmentsOfPart(engine::segmentCount(plan.grid.count), index, count), plan.grid.count);
  if (part.totalFrames != plan.grid.count || part.frames.begin != frames.begin ||
      part.frames.end != frames.end) {
    return "is stale: made for another frame grid";
  }
  // All packets of the movie go under one stream setup, so each part's setup must equal the one
  // described for this run.
  if (!(part.video == video)) return "is stale: made with another H.264 encoder";
  return std::nullopt;
}

Status assemble(const ExportSettings& settings, const RenderOptions& options,
                const RenderPlan& plan, const std::function<void(float)>& progress) {
  const RenderAssemblyRequest& request = *options.assembly;
  const int count = static_cast<int>(request.partPaths.size());
  CORVANA_TRY(video, engine::SegmentEncoder::describe(plan.width, plan.height, plan.grid));

  // Every part is read and checked whole before the movie is begun.
  std::vector<engine::PartFileReader> parts;
  // Parts are numbered from 1, as in their headers, while the paths are indexed from 0.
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

  // Started only after all the parts are accepted, so a refused part costs no mixing.
  CORVANA_TRY(sound, soundOf(*settings.composition, options, plan));
  engine::MovieWriter writer;
  CORVANA_CHECK(writer.open(settings.outputPath, video, sound.get()));
  ff::Packet packet = ff::makePacket();
  if (!packet) return outOfMemory();
  std::int64_t written = 0;
  for (engine::PartFileReader& part : parts) {
    for (;;) {
      Status next = part.next(*packet);
      // The end of a part arrives as a status of its own and must be tested before the check
      // below, which would return it as a failure.
      if (next.atEnd()) break;
      CORVANA_CHECK(std::move(next));
      CORVANA_CHECK(writer.writeVideo(*packet));
      ++written;
      // Counts packets over the whole movie, not per part: with a grid of 300 frames, the 150th
      // packet reports 0.5.
      progress(static_cast<float>(static_cast<double>(written) / plan.grid.count));
    }
  }
  return writer.finish();
}

Status render(const ExportSettings& settings, const RenderOptions& options,
              const std::function<void(float)>& progress, RenderPartSummary& summary) {
  CORVANA_TRY(plan, planRender(*settings.composition, options));
  // A part request wins if an assembly is set as well.
  if (options.part) return renderOnePart(settings, options, plan, progress, summary);
  if (options.assembly) return assemble(settings, options, plan, progress);
  return renderWhole(settings, options, plan, progress);
}

}  // namespace

std::string renderEngineBuild() {
  // FFmpeg packs a version into one integer, with minor and micro in the low two bytes: 0x3C1F66
  // reads as 60.31.102. The numbers come from the libraries loaded at run time, not from the
  // headers compiled against.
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
  // The options are copied into the job, so later changes to the session's own do not reach a job
  // already made. The summary is written through the captured pointer only after a part has
  // rendered successfully.
  return [options = options_, summary = partSummary_](
             const ExportSettings& settings, const std::function<void(float)>& progress) -> Status {
    RenderPartSummary made;
    CORVANA_CHECK(render(settings, options, progress, made));
    if (options.part) *summary = made;
    return done();
  };
}

}  // namespace corvana::media
