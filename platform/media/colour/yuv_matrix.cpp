/*
 * Maps a libavutil colour-space tag to a matrix by a stateless switch; the height counts only when
 * no case matches.
 */
#include "platform/media/colour/yuv_matrix.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace corvana::media {

YuvMatrix matrixFor(int avColorSpace, int height) {
  switch (static_cast<AVColorSpace>(avColorSpace)) {
    case AVCOL_SPC_BT709:
      return YuvMatrix::bt709;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
      return YuvMatrix::bt601;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
      return YuvMatrix::bt2020;
    case AVCOL_SPC_SMPTE240M:
      return YuvMatrix::smpte240m;
    case AVCOL_SPC_FCC:
      return YuvMatrix::fcc;
    default:
      // Unlisted tags land here as well as unspecified ones: 576 lines give bt601, 720 give bt709.
      return height < 720 ? YuvMatrix::bt601 : YuvMatrix::bt709;
  }
}

}  // namespace corvana::media
