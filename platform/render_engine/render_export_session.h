#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/graphics/geometry.h"
#include "platform/media/model/audio_mix.h"
#include "platform/media/model/composition.h"
#include "platform/media/model/export_session.h"
#include "platform/media/model/media_time.h"
#include "platform/media/model/video_composition.h"
#include "platform/render_engine/output/part_stamp.h"

namespace corvana::media {

// Rendering one of `count` parts of the video into a part file.
struct RenderPartRequest {
  int index = 1;  // 1 to count
  int count = 1;
  std::string path;
  PartStamp stamp;
};

// Making the movie from part files: their paths, part 1 first.
struct RenderAssemblyRequest {
  std::vector<std::string> partPaths;
  PartStamp stamp;
};

// What a part render did: the frames it holds out of all, and the segments.
struct RenderPartSummary {
  std::int64_t firstFrame = 0;
  std::int64_t frames = 0;
  std::int64_t totalFrames = 0;
  std::int64_t segments = 0;
};

// What a render adds to an export's settings.
struct RenderOptions {
  std::shared_ptr<const VideoComposition> videoComposition;
  std::shared_ptr<const AudioMix> audioMix;
  MediaTime minimumDuration = MediaTime::zero();
  std::optional<graphics::Size> renderSize;
  std::optional<RenderPartRequest> part;
  std::optional<RenderAssemblyRequest> assembly;
};

// The highest-quality export: every output frame is drawn from the
// composition's video tracks (through the video composition when one is
// set) and encoded as H.264, the audio tracks are mixed at the audio mix's
// volumes and encoded as AAC, into an MPEG-4 file with its index first.
//
// The output runs from 0 to the later of the minimum duration and the end
// of the composition, black and silent where nothing is. Frames come at the
// video composition's frame duration, or without one at the average rate of
// the first clip with video (30 when unknown). There is always a video
// stream; there is an audio stream when the composition has an audio track
// (a track without mix parameters plays at full level). A time range set on
// the session is not used: the whole composition is rendered.
//
// The video is encoded in fixed segments of the frame grid, each by an
// encoder of its own whose settings do not depend on the machine, and every
// frame is drawn from the output time alone. So the render can be split:
// `renderPart` draws and encodes only the segments of one part into a part
// file (no sound, no movie), and `assembleParts` checks the parts, mixes and
// encodes the sound and writes the movie with the parts' pictures as they
// are. The movie is byte for byte the one a whole render writes.
// The libraries the render's bytes come from, with their versions, as
// text; part of what a render part is stamped with.
std::string renderEngineBuild();
// The instruction set the video encoder is held to on this machine;
// machines at the same level encode the same bytes.
std::string renderInstructionSet();

class RenderExportSession : public ExportSession {
 public:
  explicit RenderExportSession(std::shared_ptr<const Composition> composition);

  void setVideoComposition(std::shared_ptr<const VideoComposition> videoComposition) {
    options_.videoComposition = std::move(videoComposition);
  }
  void setAudioMix(std::shared_ptr<const AudioMix> audioMix) {
    options_.audioMix = std::move(audioMix);
  }
  // The output lasts at least this long (a planned length that the media may
  // not reach).
  void setMinimumDuration(MediaTime duration) { options_.minimumDuration = duration; }
  // The frame size when there is no video composition; by default the size
  // of the first clip as shown (1280 x 720 without any video).
  void setRenderSize(graphics::Size size) { options_.renderSize = size; }

  // Instead of the movie, only the video of part `index` of `count`, into a
  // part file at `path` (the output path is not used).
  void renderPart(RenderPartRequest request) { options_.part = std::move(request); }
  // Instead of drawing, the movie from the part files, each checked first:
  // one missing, cut short, damaged, made for another split or made from
  // other things than `stamp` says fails the export before the output is
  // touched.
  void assembleParts(RenderAssemblyRequest request) { options_.assembly = std::move(request); }
  // After a part render that completed.
  std::optional<RenderPartSummary> partSummary() const { return *partSummary_; }

 protected:
  Job makeJob() const override;

 private:
  RenderOptions options_;
  // Written by the export's worker, read after it was joined.
  std::shared_ptr<std::optional<RenderPartSummary>> partSummary_ =
      std::make_shared<std::optional<RenderPartSummary>>();
};

}  // namespace corvana::media
