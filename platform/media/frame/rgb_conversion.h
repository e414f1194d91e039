#pragma once
// Internal to the platform layer: decoded pictures to 8-bit RGB.

#include "platform/base/result.h"
#include "platform/graphics/rgb_image.h"
#include "platform/media/ffmpeg/ffmpeg.h"

namespace corvana::media::ff {

// The frame at its stored size in 8-bit RGB, converted by the source's own
// matrix and range (untagged sources: BT.601 below 720 lines, BT.709 from
// 720 lines); deeper sources are reduced to 8 bits, and HDR sources (HLG,
// PQ) are tone-mapped to BT.709 standard range. Fails when the frame is
// empty or its pixel format cannot be converted.
Result<graphics::RgbImage> convertToRgb(const AVFrame* frame);

}  // namespace corvana::media::ff
