#include "render/render_project.h"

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

Result<std::string> runProject(const std::string& projectPath, bool reportProgress) {
  files::setInterruptPrefix("render failed: ");
  CORVANA_TRY(project, loadProject(projectPath));
  if (outputIsAnInput(project, projectPath)) {
    return Error{ErrorKind::refused, "output is also an input: " + project.output};
  }

  const Transition transition = resolveTransition(project);
  const TimelinePlan plan = planTimeline(project.clips, transition.overlap);
  const AssembledTimeline timeline = assembleTimeline(project.clips, plan);
  const FrameDecisions frame =
      decideFrame(project, transition, videoSize(videoTrackShapes(timeline)));

  files::removeIfExists(project.output);
  media::RenderExportSession session(timeline.composition);
  session.setOutputPath(project.output);
  session.setOutputFileType(media::FileType::mpeg4);
  session.setShouldOptimizeForNetworkUse(true);
  session.setMinimumDuration(media::MediaTime::fromSeconds(plan.totalDuration));
  session.setRenderSize(frame.renderSize);

  if (frame.needsVideoComposition) {
    auto videoComposition = makeVideoComposition(timeline, plan, frame.renderSize);
    if (frame.hasCaptions || transition.isFade) {
      videoComposition->setAnimationTool(std::make_shared<media::engine::LayerTreeOverlay>(
          buildOverlayLayers(overlayPlan(project, plan, transition, frame))));
    }
    session.setVideoComposition(std::move(videoComposition));
  }
  if (!timeline.audioInputParameters.empty()) {
    auto mix = std::make_shared<media::AudioMix>();
    mix->setInputParameters(timeline.audioInputParameters);
    session.setAudioMix(std::move(mix));
  }
  CORVANA_CHECK(runRenderExport(session, reportProgress));
  return media::formatSeconds(plan.totalDuration);
}

}  // namespace corvana::render
