#pragma once
// Internal to the platform layer: decoded pictures to 8-bit RGB.

#include <optional>
#include <string>

#include "platform/graphics/rgb_image.h"
#include "platform/media/ffmpeg/ffmpeg.h"

namespace corvana::media::ff {

// The frame at its stored size in 8-bit RGB, converted by the source's own
// matrix and range (untagged sources: BT.601 below 720 lines, BT.709 from
// 720 lines); deeper sources are reduced to 8 bits, and HDR sources (HLG,
// PQ) are tone-mapped to BT.709 standard range. Nothing, with `error`
// set, when the pixel format cannot be converted.
std::optional<graphics::RgbImage> convertToRgb(const AVFrame* frame, std::string& error);

}  // namespace corvana::media::ff
