#pragma once
// Internal to the platform layer: which Y'CbCr matrix a picture's numbers
// were made with, from its tag, and the rule for untagged pictures that the
// frame grab and the render share.

namespace corvana::media {

// The Y'CbCr matrices a source may be tagged with.
enum class YuvMatrix { bt601, bt709, bt2020, smpte240m, fcc };

// The matrix of a source from its tag (an AVColorSpace value); untagged
// pictures follow what players assume: BT.601 below 720 lines (standard
// definition), BT.709 from 720 lines.
YuvMatrix matrixFor(int avColorSpace, int height);

}  // namespace corvana::media
