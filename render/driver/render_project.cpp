/*
 * Turns a project file into a finished movie, into one part file of its video, or into a movie put
 * together from such parts. runProject reads and checks the project, plans the timeline, assembles
 * the composition and sets up one export session, on which the three kinds of job differ mainly in
 * the last step. The helpers before it compare output and inputs, carry the plan over to the
 * overlay, and describe a part for its stamp and its result line. Part and assembly jobs must see
 * the same project text, sources and part count, since stamps and file names derive from them.
 */
#include "render/render_project.h"

#include "platform/files/input_file.h"
#include "platform/files/interrupt.h"
#include "platform/files/output_file.h"
#include "platform/media/model/media_time.h"
#include "platform/render_engine/paint/layer_tree_overlay.h"
#include "platform/render_engine/render_export_session.h"
#include "render/driver/render_export.h"
#include "render/driver/timeline_assembly.h"
#include "render/driver/video_composition_builder.h"
#include "render/overlay/overlays.h"
#include "render/project_file.h"
#include "render/render_decisions.h"

namespace corvana::render {
namespace {

// Removing the old output would destroy a source, so such a project is
// refused before anything is touched.
bool outputIsAnInput(const ProjectSpec& project, const std::string& projectPath) {
  bool clash = files::isSameFile(project.output, projectPath);
  for (const ClipSpec& clip : project.clips)
    clash = clash || files::isSameFile(project.output, clip.file);
  return clash;
}

// Times come from the plan, while the caption fields and the transition's length go over as the
// project states them, absent ones included.
OverlayPlan overlayPlan(const ProjectSpec& project, const TimelinePlan& plan,
                        const Transition& transition, const FrameDecisions& frame) {
  OverlayPlan overlay;
  overlay.renderSize = frame.renderSize;
  for (const ClipSpec& clip : project.clips) {
    overlay.clips.push_back({clip.text, clip.textPosition, clip.textSize, clip.textPlate});
  }
  overlay.transitionDuration = project.transitionDuration;
  overlay.starts = plan.starts;
  overlay.durations = plan.durations;
  overlay.totalDuration = plan.totalDuration;
  overlay.isFade = transition.isFade;
  overlay.hasCaptions = frame.hasCaptions;
  return overlay;
}

// What a part is made from and what makes it stale when it changes: this
// build, the project file's bytes, and every source as its status shows it.
// A part's pictures depend on nothing else that can differ between
// machines that see the same files at the same paths (the frame grid and
// the encoder's settings follow from these).
media::PartStamp partStamp(const ProjectSpec& project, const std::string& projectText) {
  // Each entry pairs the wording for a mismatch with the value that must agree. Part renders and
  // assemblies both get their stamp here, so the two stay comparable.
  media::PartStamp stamp;
  stamp.emplace_back(
      "made by another build of corvana-clip",
      std::string("corvana-clip " CORVANA_VERSION " with ") + media::renderEngineBuild());
  stamp.emplace_back("made on a machine whose processor encodes other bytes (x264 at " +
                         media::renderInstructionSet() + " here)",
                     media::renderInstructionSet());
  // The raw text is stamped, not the parsed project, so even a changed space makes the parts
  // stale.
  stamp.emplace_back("made from another project file", projectText);
  for (const ClipSpec& clip : project.clips) {
    stamp.emplace_back("made from another version of " + clip.file, files::fileVersion(clip.file));
  }
  return stamp;
}

std::string partLine(const media::RenderPartSummary& summary, const RenderJob& job,
                     const std::string& path) {
  const std::string which = "part " + std::to_string(job.part) + " of " + std::to_string(job.parts);
  // An empty part has no last frame; the sum below would give firstFrame - 1.
  if (summary.frames == 0) {
    return which + ": empty (the render has " + std::to_string(summary.segments) +
           (summary.segments == 1 ? " segment" : " segments") + ") in " + path;
  }
  // The last frame is inclusive: firstFrame 120 with 60 frames reads "frames 120 to 179".
  return which + ": frames " + std::to_string(summary.firstFrame) + " to " +
         std::to_string(summary.firstFrame + summary.frames - 1) + " of " +
         std::to_string(summary.totalFrames) + " in " + path;
}

}  // namespace

// For "out.mp4", part 2 of 3, this gives "out.mp4.part-2-of-3". The count in the name keeps the
// parts of different splits apart.
std::string partFilePath(const std::string& output, int part, int parts) {
  return output + ".part-" + std::to_string(part) + "-of-" + std::to_string(parts);
}

Result<std::string> runProject(const std::string& projectPath, bool reportProgress,
                               const RenderJob& job) {
  files::setInterruptPrefix("render failed: ");
  // The text is kept beyond parsing because the part stamp needs it unchanged.
  auto text = readProjectFile(projectPath);
  if (!text) return prefixed("cannot read project: ", std::move(text).takeError());
  CORVANA_TRY(project, loadProjectText(*text));
  if (outputIsAnInput(project, projectPath)) {
    return Error{ErrorKind::refused, "output is also an input: " + project.output};
  }
  std::vector<std::string> partPaths;
  // Stays empty for a whole render; otherwise part k sits at index k - 1, the order an assembly
  // expects.
  for (int k = 1; job.kind != RenderJob::Kind::whole && k <= job.parts; ++k) {
    partPaths.push_back(partFilePath(project.output, k, job.parts));
  }
  if (job.kind == RenderJob::Kind::part) {
    // Needs job.part to be from 1 to job.parts.
    const std::string& path = partPaths[static_cast<std::size_t>(job.part - 1)];
    // A copy with the part file as its output lets the same check cover that path, while
    // project.output stays as it was for the session.
    ProjectSpec writesPart = project;
    writesPart.output = path;
    if (outputIsAnInput(writesPart, projectPath)) {
      return Error{ErrorKind::refused, "the part file is also an input: " + path};
    }
  }

  const Transition transition = resolveTransition(project);
  const TimelinePlan plan = planTimeline(project.clips, transition.overlap);
  auto assembled = assembleTimeline(project.clips, plan);
  if (!assembled) return prefixed("render failed: ", std::move(assembled).takeError());
  const AssembledTimeline& timeline = *assembled;
  // The frame is decided after assembly because the video size is taken from the segments actually
  // placed on the tracks.
  const FrameDecisions frame =
      decideFrame(project, transition, videoSize(videoTrackShapes(timeline)));

  // A whole render removes the old output first. A part never touches it,
  // and an assembly replaces it only when the parts were good.
  if (job.kind == RenderJob::Kind::whole) files::removeIfExists(project.output);
  media::RenderExportSession session(timeline.composition);
  session.setOutputPath(project.output);
  session.setOutputFileType(media::FileType::mpeg4);
  session.setShouldOptimizeForNetworkUse(true);
  // Where media ends early or a clip could not be placed, the movie still reaches the planned
  // length, black and silent.
  session.setMinimumDuration(media::MediaTime::fromSeconds(plan.totalDuration));
  session.setRenderSize(frame.renderSize);

  if (frame.needsVideoComposition) {
    auto videoComposition = makeVideoComposition(timeline, plan, frame.renderSize);
    // The overlay is attached to the video composition, so captions and fades are drawn only when
    // needsVideoComposition holds as well.
    if (frame.hasCaptions || transition.isFade) {
      auto layers = buildOverlayLayers(overlayPlan(project, plan, transition, frame));
      if (!layers) return prefixed("render failed: ", std::move(layers).takeError());
      videoComposition->setAnimationTool(
          std::make_shared<media::engine::LayerTreeOverlay>(std::move(*layers)));
    }
    session.setVideoComposition(std::move(videoComposition));
  }
  // Empty when no clip contributes sound, for instance when all are muted; the session then gets
  // no mix.
  if (!timeline.audioInputParameters.empty()) {
    auto mix = std::make_shared<media::AudioMix>();
    mix->setInputParameters(timeline.audioInputParameters);
    session.setAudioMix(std::move(mix));
  }
  if (job.kind == RenderJob::Kind::part) {
    const std::string& path = partPaths[static_cast<std::size_t>(job.part - 1)];
    session.renderPart({job.part, job.parts, path, partStamp(project, *text)});
    CORVANA_CHECK(runRenderExport(session, reportProgress));
    // The summary is there to dereference only after a part render that completed, so this has to
    // follow the check above.
    return partLine(*session.partSummary(), job, path);
  }
  if (job.kind == RenderJob::Kind::assemble) {
    session.assembleParts({partPaths, partStamp(project, *text)});
    CORVANA_CHECK(runRenderExport(session, reportProgress));
    // The parts go only once the movie is written; after a failed assembly they remain for another
    // try.
    for (const std::string& path : partPaths) files::removeIfExists(path);
    return media::formatSeconds(plan.totalDuration);
  }
  CORVANA_CHECK(runRenderExport(session, reportProgress));
  return media::formatSeconds(plan.totalDuration);
}

}  // namespace corvana::render
