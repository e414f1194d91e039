#include "platform/media/frame/rgb_conversion.h"

#include <algorithm>
#include <vector>

#include "platform/base/parallel_parts.h"
#include "platform/media/colour/avx2_kernels.h"
#include "platform/media/colour/hdr_signal.h"
#include "platform/media/colour/yuv_matrix.h"
#include "platform/media/ffmpeg/scale_context.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace corvana::media::ff {
namespace {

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

// The scaler's name for a picture's matrix (the rule for untagged pictures
// is the render's too).
int swsMatrixFor(AVColorSpace space, int height) {
  switch (matrixFor(space, height)) {
    case YuvMatrix::bt709:
      return SWS_CS_ITU709;
    case YuvMatrix::fcc:
      return SWS_CS_FCC;
    case YuvMatrix::smpte240m:
      return SWS_CS_SMPTE240M;
    case YuvMatrix::bt2020:
      return SWS_CS_BT2020;
    case YuvMatrix::bt601:
    default:
      return SWS_CS_ITU601;
  }
}

// Converts `frame` into `target` (same size, format `format`) by the
// source's matrix and range, the output at full range. Each part has a
// scaler of its own that reads the whole picture and writes its band of
// rows, so the bands come out exactly as one pass would write them.
Status convertInParts(const AVFrame* frame, AVFrame* target, std::size_t bytes) {
  const int width = frame->width;
  const int height = frame->height;
  bool fullRange = frame->color_range == AVCOL_RANGE_JPEG;
  const AVPixelFormat source =
      withoutRangeAlias(static_cast<AVPixelFormat>(frame->format), fullRange);
  const auto format = static_cast<AVPixelFormat>(target->format);
  const int* coefficients = sws_getCoefficients(swsMatrixFor(frame->colorspace, height));
  // Same size in and out: the scaler only converts and interpolates chroma.
  // Bit-exact and accurate rounding keep its wide loops to those that give
  // the C code's values, so every processor writes the same picture.
  constexpr int kScaleFlags = SWS_BICUBIC | SWS_ACCURATE_RND | SWS_BITEXACT | SWS_FULL_CHR_H_INT;
  const auto makeScaler = [&] {
    ScaleContext scaler(sws_getContext(width, height, source, width, height, format, kScaleFlags,
                                       nullptr, nullptr, nullptr));
    if (scaler) {
      sws_setColorspaceDetails(scaler.get(), coefficients, fullRange ? 1 : 0, coefficients, 1, 0,
                               1 << 16, 1 << 16);
    }
    return scaler;
  };
  ScaleContext first = makeScaler();
  if (!first) {
    const char* name = av_get_pix_fmt_name(source);
    return Error{ErrorKind::unsupported, std::string("cannot convert pictures in the ") +
                                             (name ? name : "unknown") + " pixel format"};
  }
  const int parts = base::usefulParts(bytes);
  const int alignment = static_cast<int>(std::max(1u, sws_receive_slice_alignment(first.get())));
  const int units = (height + alignment - 1) / alignment;
  std::vector<int> failures(static_cast<std::size_t>(parts), 0);
  base::runInParts(parts, [&](int part, int count) {
    ScaleContext own = part == 0 ? nullptr : makeScaler();
    SwsContext* scaler = part == 0 ? first.get() : own.get();
    const int top = std::min(height, base::partStart(units, part, count) * alignment);
    const int bottom = std::min(height, base::partStart(units, part + 1, count) * alignment);
    if (top >= bottom) return;
    int rc = scaler == nullptr ? AVERROR(ENOMEM) : sws_frame_start(scaler, target, frame);
    if (rc >= 0) rc = sws_send_slice(scaler, 0, static_cast<unsigned>(height));
    if (rc >= 0) {
      rc = sws_receive_slice(scaler, static_cast<unsigned>(top),
                             static_cast<unsigned>(bottom - top));
    }
    if (scaler != nullptr) sws_frame_end(scaler);
    failures[static_cast<std::size_t>(part)] = rc < 0 ? 1 : 0;
  });
  if (std::find(failures.begin(), failures.end(), 1) != failures.end()) {
    return Error{ErrorKind::unsupported, "cannot convert the decoded frame to RGB"};
  }
  return done();
}

// HDR pictures: their R'G'B' at 16 bits, then each pixel through the
// source's tone-mapping table.
Status toneMapInto(const AVFrame* frame, const HdrSignal& signal, graphics::RgbImage& image) {
  Frame rgb(av_frame_alloc());
  if (!rgb) return outOfMemory();
  rgb->format = AV_PIX_FMT_GBRP16;
  rgb->width = frame->width;
  rgb->height = frame->height;
  if (av_frame_get_buffer(rgb.get(), 0) < 0) return outOfMemory();
  CORVANA_CHECK(convertInParts(frame, rgb.get(), image.pixels.size() * 2));
  // Output: 8-bit R'G'B' values before rounding.
  ToneMapTable::Output output;
  output.rows = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  output.offset = {0.5, 0.5, 0.5};
  const ToneMapTable table(signal, output);
  // The table packed; the AVX2 kernel (eight pixels at a time) and the
  // plain loop read it alike and give the same values. R'G'B'
  // rows as floats in between, scaled to 0..1 by the look-up's matrix.
  PackedToneMap packed;
  packToneMapTable(table, packed);
  [[maybe_unused]] const bool wide = hasAvx2();
  constexpr float unit = 1.0f / 65535;
  const float scale[12] = {unit, 0, 0, 0, 0, unit, 0, 0, 0, 0, unit, 0};
  base::runInParts(base::usefulParts(image.pixels.size()), [&](int part, int count) {
    const int top = base::partStart(image.height, part, count);
    const int bottom = base::partStart(image.height, part + 1, count);
    std::vector<float> v[3];
    for (auto& row : v) row.resize(static_cast<std::size_t>(image.width));
    for (int y = top; y < bottom; ++y) {
      // GBRP planes: 0 green, 1 blue, 2 red.
      const auto* g = reinterpret_cast<const std::uint16_t*>(rgb->data[0] + y * rgb->linesize[0]);
      const auto* b = reinterpret_cast<const std::uint16_t*>(rgb->data[1] + y * rgb->linesize[1]);
      const auto* r = reinterpret_cast<const std::uint16_t*>(rgb->data[2] + y * rgb->linesize[2]);
      for (int x = 0; x < image.width; ++x) {
        v[0][x] = r[x];
        v[1][x] = g[x];
        v[2][x] = b[x];
      }
#if CORVANA_X86_KERNELS
      if (wide) {
        toneMapRowAvx2(packed, scale, v[0].data(), v[1].data(), v[2].data(), image.width);
      } else
#endif
      {
        toneMapRowPacked(packed, scale, v[0].data(), v[1].data(), v[2].data(), image.width);
      }
      std::uint8_t* out = image.row(y);
      for (int x = 0; x < image.width; ++x, out += 3) {
        for (int k = 0; k < 3; ++k)
          out[k] = static_cast<std::uint8_t>(std::clamp(v[k][x], 0.0f, 255.0f));
      }
    }
  });
  return done();
}

}  // namespace

Result<graphics::RgbImage> convertToRgb(const AVFrame* frame) {
  const int width = frame->width;
  const int height = frame->height;
  if (width <= 0 || height <= 0) return Error{ErrorKind::damaged, "the decoded frame is empty"};
  graphics::RgbImage image;
  image.width = width;
  image.height = height;
  // Aligned rows and some slack at the end let the converter use its wide
  // stores.
  image.stride = (static_cast<std::size_t>(width) * 3 + 63) & ~static_cast<std::size_t>(63);
  image.pixels.resize(image.stride * static_cast<std::size_t>(height) + 64);

  const HdrSignal signal = hdrSignalOf(*frame);
  if (signal.needsMapping()) {
    CORVANA_CHECK(toneMapInto(frame, signal, image));
    return image;
  }

  // The scaler writes into a frame; this one only borrows the image's rows.
  Frame target(av_frame_alloc());
  if (!target) return outOfMemory();
  target->format = AV_PIX_FMT_RGB24;
  target->width = width;
  target->height = height;
  target->data[0] = image.pixels.data();
  target->linesize[0] = static_cast<int>(image.stride);
  target->buf[0] = av_buffer_create(
      image.pixels.data(), image.pixels.size(), [](void*, std::uint8_t*) {}, nullptr, 0);
  if (target->buf[0] == nullptr) return outOfMemory();
  CORVANA_CHECK(convertInParts(frame, target.get(), image.pixels.size()));
  return image;
}

}  // namespace corvana::media::ff
