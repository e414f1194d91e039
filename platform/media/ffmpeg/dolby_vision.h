#pragma once
// Internal to the platform layer: what a stream's Dolby Vision configuration
// says about the pictures that other decoders see. A Dolby Vision stream is
// a base layer in its codec (HEVC, H.264, AV1) plus metadata that only a
// Dolby Vision decoder applies; the record states whether that base layer
// is itself HDR10, HLG or SDR video, or something only that decoder can
// turn into a picture.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/base/result.h"
#include "platform/media/ffmpeg/ffmpeg.h"

namespace corvana::media::ff {

struct DolbyVisionConfig {
  int profile = 0;
  int level = 0;
  // What the base layer is to a decoder without Dolby Vision: 0 none (the
  // pictures are in Dolby's own colour space), 1 HDR10, 2 SDR, 4 HLG, 6 the
  // HDR10 of Ultra HD Blu-ray.
  int compatibility = 0;
  bool baseLayer = false;
};

// The stream's Dolby Vision configuration, as its container states it
// (dvcC, dvvC or dvwC in MPEG-4, the block addition mapping in Matroska);
// nothing for a stream that is not Dolby Vision.
std::optional<DolbyVisionConfig> dolbyVisionOf(const AVStream* stream);

// Whether the four-character code (as MKTAG lays it out) names one of the
// sample entries that mark a track Dolby Vision in MPEG-4: dvh1 and dvhe
// (HEVC), dva1 and dvav (H.264), dav1 (AV1).
bool isDolbyVisionSampleEntry(std::uint32_t tag);

// The codec's own sample entry that a Dolby Vision one stands for (dvh1:
// hvc1, dvhe: hev1, dva1: avc1, dvav: avc3, dav1: av01), which says the same
// of where the stream keeps its parameter sets; any other tag as it is.
std::uint32_t plainSampleEntry(std::uint32_t tag);

// Names the codec of streams in a Dolby Vision sample entry that this
// version of the demuxer leaves without one (it knows dvh1, dvhe, dva1 and
// dvav, not dav1), so that every reader sees the AV1 it is. Called once,
// right after the file is opened and before anything reads it.
void nameDolbyVisionCodecs(AVFormatContext* input);

// Refuses (unsupported) a stream whose pictures a decoder without Dolby
// Vision cannot show right: its base layer is in Dolby's own colour space,
// or missing. `what` names the video ("the av1 video of a.mp4"); the reason
// names the Dolby Vision profile.
Status checkDolbyVisionBaseLayer(const AVStream* stream, const std::string& what);

}  // namespace corvana::media::ff
