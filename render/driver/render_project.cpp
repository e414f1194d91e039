#include "render/render_project.h"

#include <memory>

#include "cli/fail.h"
#include "cli/numbers.h"
#include "platform/files/interrupt.h"
#include "platform/files/output_file.h"
#include "platform/graphics/layer_overlay.h"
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
void refuseOutputThatIsAnInput(const ProjectSpec& project, const std::string& projectPath) {
  bool clash = files::isSameFile(project.output, projectPath);
  for (const ClipSpec& clip : project.clips)
    clash = clash || files::isSameFile(project.output, clip.file);
  if (clash) cli::fail("output is also an input: " + project.output);
}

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

}  // namespace

void renderProject(const std::string& projectPath, bool reportProgress) {
  files::setInterruptPrefix("render failed: ");
  ProjectLoad load = loadProject(projectPath);
  if (!load.project) cli::fail(load.message);
  const ProjectSpec& project = *load.project;
  refuseOutputThatIsAnInput(project, projectPath);

  const Transition transition = resolveTransition(project);
  const TimelinePlan plan = planTimeline(project.clips, transition.overlap);
  const AssembledTimeline timeline = assembleTimeline(project.clips, plan);
  const FrameDecisions frame =
      decideFrame(project, transition, videoSize(videoTrackShapes(timeline)));

  files::removeIfExists(project.output);
  auto session = std::make_unique<media::RenderExportSession>(timeline.composition);
  session->setOutputPath(project.output);
  session->setOutputFileType(media::FileType::mpeg4);
  session->setShouldOptimizeForNetworkUse(true);
  session->setMinimumDuration(media::MediaTime::fromSeconds(plan.totalDuration));
  session->setRenderSize(frame.renderSize);

  if (frame.needsVideoComposition) {
    auto videoComposition = makeVideoComposition(timeline, plan, frame.renderSize);
    if (frame.hasCaptions || transition.isFade) {
      videoComposition->setAnimationTool(std::make_shared<graphics::LayerTreeOverlay>(
          buildOverlayLayers(overlayPlan(project, plan, transition, frame))));
    }
    session->setVideoComposition(std::move(videoComposition));
  }
  if (!timeline.audioInputParameters.empty()) {
    auto mix = std::make_shared<media::AudioMix>();
    mix->setInputParameters(timeline.audioInputParameters);
    session->setAudioMix(std::move(mix));
  }
  const std::optional<std::string> failure = runRenderExport(*session, reportProgress);
  // The process ends only after the session's worker has.
  session.reset();
  if (failure) cli::fail(*failure);
  cli::printLine(cli::formatSeconds(plan.totalDuration));
}

}  // namespace corvana::render
