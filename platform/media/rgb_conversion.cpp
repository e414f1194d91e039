#include "platform/media/rgb_conversion.h"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace corvana::media::ff {
namespace {

struct ScalerDeleter {
  void operator()(SwsContext* context) const { sws_freeContext(context); }
};
using Scaler = std::unique_ptr<SwsContext, ScalerDeleter>;

// The "J" formats are the full-range twins of the plain ones; the scaler
// wants the plain format and the range stated separately.
AVPixelFormat withoutRangeAlias(AVPixelFormat format, bool& fullRange) {
  switch (format) {
    case AV_PIX_FMT_YUVJ420P:
      fullRange = true;
      return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
      fullRange = true;
      return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
      fullRange = true;
      return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P:
      fullRange = true;
      return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P:
      fullRange = true;
      return AV_PIX_FMT_YUV411P;
    default:
      return format;
  }
}

int matrixFor(AVColorSpace space, int height) {
  switch (space) {
    case AVCOL_SPC_BT709:
      return SWS_CS_ITU709;
    case AVCOL_SPC_FCC:
      return SWS_CS_FCC;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
      return SWS_CS_ITU601;
    case AVCOL_SPC_SMPTE240M:
      return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
      return SWS_CS_BT2020;
    default:
      // What players assume for untagged video: standard definition is
      // BT.601, HD and larger BT.709.
      return height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
  }
}

}  // namespace

std::optional<graphics::RgbImage> convertToRgb(const AVFrame* frame, std::string& error) {
  const int width = frame->width;
  const int height = frame->height;
  if (width <= 0 || height <= 0) {
    error = "the decoded frame is empty";
    return std::nullopt;
  }
  bool fullRange = frame->color_range == AVCOL_RANGE_JPEG;
  const AVPixelFormat source =
      withoutRangeAlias(static_cast<AVPixelFormat>(frame->format), fullRange);
  // Same size in and out: the scaler only converts and interpolates chroma.
  Scaler scaler(sws_getContext(width, height, source, width, height, AV_PIX_FMT_RGB24,
                               SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr,
                               nullptr, nullptr));
  if (!scaler) {
    const char* name = av_get_pix_fmt_name(source);
    error = std::string("cannot convert pictures in the ") + (name ? name : "unknown") +
            " pixel format";
    return std::nullopt;
  }
  const int* coefficients = sws_getCoefficients(matrixFor(frame->colorspace, height));
  sws_setColorspaceDetails(scaler.get(), coefficients, fullRange ? 1 : 0, coefficients, 1, 0,
                           1 << 16, 1 << 16);

  graphics::RgbImage image;
  image.width = width;
  image.height = height;
  // Aligned rows and some slack at the end let the converter use its wide
  // stores.
  image.stride = (static_cast<std::size_t>(width) * 3 + 63) & ~static_cast<std::size_t>(63);
  image.pixels.resize(image.stride * static_cast<std::size_t>(height) + 64);
  std::uint8_t* planes[4] = {image.pixels.data(), nullptr, nullptr, nullptr};
  const int strides[4] = {static_cast<int>(image.stride), 0, 0, 0};
  const int rows =
      sws_scale(scaler.get(), frame->data, frame->linesize, 0, height, planes, strides);
  if (rows != height) {
    error = "cannot convert the decoded frame to RGB";
    return std::nullopt;
  }
  return image;
}

}  // namespace corvana::media::ff
