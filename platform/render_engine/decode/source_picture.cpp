/*
 * Describes a decoded frame as three planes of Y'CbCr samples together with what their numbers
 * mean. Planar layouts are passed on as pointers into the frame itself, without a copy; other
 * layouts go through libswscale into a 16-bit 4:4:4 frame that the reader owns and reuses. The
 * colour description is first filled from the frame's tags, and the conversion path then corrects
 * the fields that its output no longer matches.
 */
#include "platform/render_engine/decode/source_picture.h"

#include "platform/media/colour/hdr_signal.h"

namespace corvana::media::engine {
namespace {

// Accepts only layouts where component i fills plane i with tightly packed, unshifted samples.
// NV12 fails because Cb and Cr share plane 1, P010 also because its samples are shifted within
// their words. A fourth component, alpha, is not checked and does not prevent a match.
bool isPlanarYuv(const AVPixFmtDescriptor* d) {
  constexpr auto excluded = AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM |
                            AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BAYER |
                            AV_PIX_FMT_FLAG_FLOAT | AV_PIX_FMT_FLAG_BE;
  if ((d->flags & excluded) || !(d->flags & AV_PIX_FMT_FLAG_PLANAR) || d->nb_components < 3) {
    return false;
  }
  const int depth = d->comp[0].depth;
  const int step = depth > 8 ? 2 : 1;
  for (int i = 0; i < 3; ++i) {
    const AVComponentDescriptor& c = d->comp[i];
    if (c.plane != i || c.step != step || c.offset != 0 || c.shift != 0 || c.depth != depth) {
      return false;
    }
  }
  return depth >= 8 && depth <= 16;
}

// Centre of chroma sample 0 along one axis, in luma units.
double chromaOrigin(int log2Factor, bool horizontal, AVChromaLocation location) {
  const int factor = 1 << log2Factor;
  if (factor == 1) return 0.5;
  if (horizontal) {
    switch (location) {
      case AVCHROMA_LOC_CENTER:
      case AVCHROMA_LOC_TOP:
      case AVCHROMA_LOC_BOTTOM:
        // With a factor of 2 this is 1.0, the boundary between luma samples 0 and 1, whose centres
        // are at 0.5 and 1.5.
        return factor / 2.0;
      default:  // left-sited, the usual case for video
        return 0.5;
    }
  }
  switch (location) {
    case AVCHROMA_LOC_TOPLEFT:
    case AVCHROMA_LOC_TOP:
      return 0.5;
    case AVCHROMA_LOC_BOTTOMLEFT:
    case AVCHROMA_LOC_BOTTOM:
      return factor - 0.5;
    default:
      return factor / 2.0;
  }
}

// These formats imply full range by themselves, even when the frame's range tag is unset.
bool isFullRangeFormat(AVPixelFormat format) {
  return format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P ||
         format == AV_PIX_FMT_YUVJ444P || format == AV_PIX_FMT_YUVJ440P ||
         format == AV_PIX_FMT_YUVJ411P;
}

}  // namespace

Result<SourcePicture> PictureReader::read(const AVFrame& frame) {
  const auto format = static_cast<AVPixelFormat>(frame.format);
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  if (d == nullptr || frame.width <= 0 || frame.height <= 0) {
    return Error{ErrorKind::damaged, "the decoder gave a picture without a usable format"};
  }
  SourcePicture picture;
  picture.width = frame.width;
  picture.height = frame.height;
  picture.colour.matrix = matrixFor(frame.colorspace, frame.height);
  picture.colour.fullRange = frame.color_range == AVCOL_RANGE_JPEG || isFullRangeFormat(format);
  picture.colour.hdr = ff::hdrSignalOf(frame);

  if (isPlanarYuv(d)) {
    for (int i = 0; i < 3; ++i) {
      picture.data[i] = frame.data[i];
      picture.linesize[i] = frame.linesize[i];
    }
    picture.log2ChromaWidth = d->log2_chroma_w;
    picture.log2ChromaHeight = d->log2_chroma_h;
    // Depths of 9 to 16 bits all sit in 16-bit words; `bitDepth` tells how much of the word is
    // used.
    picture.wide = d->comp[0].depth > 8;
    picture.colour.bitDepth = d->comp[0].depth;
    picture.chromaOriginX = chromaOrigin(d->log2_chroma_w, true, frame.chroma_location);
    picture.chromaOriginY = chromaOrigin(d->log2_chroma_h, false, frame.chroma_location);
    return picture;
  }

  // Everything else becomes 16-bit 4:4:4. Y'CbCr layouts keep their values;
  // RGB, grey and palette pictures are encoded as BT.709 limited range.
  // Bit-exact and accurate rounding keep the scaler's wide loops to those
  // that give its C code's values: a render drawn on several machines draws
  // the same pixels on each. (Planar Y'CbCr, what cameras and phones give,
  // never comes here: the painters read it as it is.)
  const bool rgbLike =
      (d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) || d->nb_components < 3;
  const AVPixelFormat target = AV_PIX_FMT_YUV444P16;
  // sws_getCachedContext takes over the old context, returning it if the parameters still match
  // and freeing it otherwise. It must therefore be released first, or it could be freed twice.
  scaler_.reset(sws_getCachedContext(
      scaler_.release(), frame.width, frame.height, format, frame.width, frame.height, target,
      SWS_BICUBIC | SWS_ACCURATE_RND | SWS_BITEXACT | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP,
      nullptr, nullptr, nullptr));
  if (!scaler_) {
    return Error{ErrorKind::unsupported,
                 std::string("cannot read pictures in the format ") + d->name};
  }
  if (rgbLike) {
    const int* table = sws_getCoefficients(SWS_CS_ITU709);
    // The scaler needs the source's own range, so this call comes before `fullRange` is
    // overwritten below. The 0 after the second table asks for limited-range output; brightness 0
    // with contrast and saturation of 1 << 16 (1.0 in 16.16 fixed point) changes nothing else.
    sws_setColorspaceDetails(scaler_.get(), table, picture.colour.fullRange ? 1 : 0, table, 0, 0,
                             1 << 16, 1 << 16);
    picture.colour.matrix = YuvMatrix::bt709;
    picture.colour.fullRange = false;
  } else {
    const int range = picture.colour.fullRange ? 1 : 0;
    const int* table = sws_getCoefficients(SWS_CS_DEFAULT);
    // The same table and range on both sides keep the scaler from converting colours, so the
    // matrix and range already recorded still describe the result.
    sws_setColorspaceDetails(scaler_.get(), table, range, table, range, 0, 1 << 16, 1 << 16);
  }
  // The target format is fixed, so a matching size is enough to reuse the buffer.
  if (!converted_ || converted_->width != frame.width || converted_->height != frame.height) {
    converted_ = ff::makeFrame();
    if (!converted_) return outOfMemory();
    converted_->format = target;
    converted_->width = frame.width;
    converted_->height = frame.height;
    if (av_frame_get_buffer(converted_.get(), 0) < 0) {
      // The frame already carries its new size; left in place without a buffer, it would pass the
      // size check on the next call.
      converted_.reset();
      return outOfMemory();
    }
  }
  sws_scale(scaler_.get(), frame.data, frame.linesize, 0, frame.height, converted_->data,
            converted_->linesize);
  for (int i = 0; i < 3; ++i) {
    picture.data[i] = converted_->data[i];
    picture.linesize[i] = converted_->linesize[i];
  }
  // The chroma shifts and origins keep their defaults, 0 and 0.5, which are right for 4:4:4.
  picture.wide = true;
  picture.colour.bitDepth = 16;
  return picture;
}

}  // namespace corvana::media::engine
