#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/graphics/geometry.h"
#include "platform/media/model/audio_mix.h"
#include "platform/media/model/composition.h"
#include "platform/media/model/export_session.h"
#include "platform/media/model/media_time.h"
#include "platform/media/model/video_composition.h"

namespace corvana::media {

// What a render adds to an export's settings.
struct RenderOptions {
  std::shared_ptr<const VideoComposition> videoComposition;
  std::shared_ptr<const AudioMix> audioMix;
  MediaTime minimumDuration = MediaTime::zero();
  std::optional<graphics::Size> renderSize;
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

 protected:
  Job makeJob() const override;

 private:
  RenderOptions options_;
};

}  // namespace corvana::media
