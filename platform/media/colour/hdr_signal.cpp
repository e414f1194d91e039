#include "platform/media/colour/hdr_signal.h"

#include <algorithm>

extern "C" {
#include <libavutil/mastering_display_metadata.h>
}

namespace corvana::media::ff {

HdrSignal hdrSignalOf(const AVFrame& frame) {
  HdrSignal signal;
  switch (frame.color_trc) {
    case AVCOL_TRC_ARIB_STD_B67:
      signal.transfer = HdrTransfer::hlg;
      break;
    case AVCOL_TRC_SMPTE2084:
      signal.transfer = HdrTransfer::pq;
      break;
    default:
      break;
  }
  switch (frame.color_primaries) {
    case AVCOL_PRI_BT709:
      signal.primaries = SourcePrimaries::bt709;
      break;
    case AVCOL_PRI_SMPTE432:
      signal.primaries = SourcePrimaries::p3;
      break;
    case AVCOL_PRI_BT2020:
      signal.primaries = SourcePrimaries::bt2020;
      break;
    default:
      // Untagged or other primaries: HDR video means BT.2020; standard range
      // is drawn as BT.709, as it always has been (BT.601's primaries are
      // close enough to it that nobody converts them).
      signal.primaries = signal.isHdr() ? SourcePrimaries::bt2020 : SourcePrimaries::bt709;
      break;
  }
  if (signal.transfer != HdrTransfer::pq) return signal;
  // A master's peak says how bright the grade may get; the content light
  // level, when lower, how bright it actually gets.
  double peak = 0;
  if (const AVFrameSideData* d =
          av_frame_get_side_data(&frame, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA)) {
    const auto* m = reinterpret_cast<const AVMasteringDisplayMetadata*>(d->data);
    if (m->has_luminance && m->max_luminance.den != 0) peak = av_q2d(m->max_luminance);
  }
  if (const AVFrameSideData* d =
          av_frame_get_side_data(&frame, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL)) {
    const auto* c = reinterpret_cast<const AVContentLightMetadata*>(d->data);
    if (c->MaxCLL > 0 && (peak <= 0 || c->MaxCLL < peak)) peak = c->MaxCLL;
  }
  // Metadata outside what PQ can carry, or below reference white, is taken
  // as a mistake.
  if (peak >= kReferenceWhiteNits && peak <= 10000) signal.peakNits = peak;
  return signal;
}

}  // namespace corvana::media::ff
