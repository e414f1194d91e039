/*
 * Tone maps a row of pixels in place, eight at a time: a matrix turns the three planes into RGB,
 * `cell` finds each pixel's place in the table, and `interpolate` blends four packed corners for
 * each output channel. Pixels left over go to toneMapRowPacked. The order of additions and
 * multiplications is part of the contract, since regrouping or fusing them could change the last
 * bit.
 */
#include "platform/media/colour/avx2_kernels.h"

#if CORVANA_X86_KERNELS

#include <immintrin.h>

namespace corvana::media {

// AVX2 alone: every product is rounded before it is added, as in the plain
// loop (toneMapRowPacked), which gives the same values to the bit.
#define CORVANA_AVX2 __attribute__((target("avx2")))

namespace {
// Position on one axis of a table of `nodes` nodes: the cell and the
// fraction within.
CORVANA_AVX2 inline void cell(__m256 v, int nodes, __m256i& index, __m256& fraction) {
  const __m256 top = _mm256_set1_ps(static_cast<float>(nodes - 1));
  // The product comes first in the max because the instruction returns its second operand for NaN,
  // so NaN ends up at 0.
  const __m256 x = _mm256_min_ps(_mm256_max_ps(_mm256_mul_ps(v, top), _mm256_setzero_ps()), top);
  // The last node has no cell after it, so the index stops at nodes - 2. With 5 nodes, v = 1 gives
  // index 3 and fraction 1, and v = 0.6 gives index 2 and fraction 0.4.
  index = _mm256_min_epi32(_mm256_cvttps_epi32(x), _mm256_set1_epi32(nodes - 2));
  fraction = _mm256_sub_ps(x, _mm256_cvtepi32_ps(index));
}

// One channel of a tetrahedron's four packed corners (its bits from
// `Shift` on), interpolated by the sorted fractions, in code values.
template <int Shift>
CORVANA_AVX2 inline void interpolate(const __m256i* corner, __m256i bits, __m256 unit, __m256 hi,
                                     __m256 mid, __m256 lo, float* out) {
  __m256 c[4];
  for (int k = 0; k < 4; ++k) {
    // The shift is logical, so the field in the top bits does not drag in a sign.
    c[k] = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(corner[k], Shift), bits));
  }
  // Walks from corner 0 to corner 3, each step weighted by its axis's fraction: all fractions 0
  // give c[0], all 1 give c[3].
  __m256 v = _mm256_add_ps(_mm256_mul_ps(hi, _mm256_sub_ps(c[1], c[0])), c[0]);
  v = _mm256_add_ps(_mm256_mul_ps(mid, _mm256_sub_ps(c[2], c[1])), v);
  v = _mm256_add_ps(_mm256_mul_ps(lo, _mm256_sub_ps(c[3], c[2])), v);
  _mm256_storeu_ps(out, _mm256_mul_ps(v, unit));
}

}  // namespace

CORVANA_AVX2 void toneMapRowAvx2(const PackedToneMap& packed, const float* toRgb, float* v0,
                                 float* v1, float* v2, int n) {
  constexpr int kNodes = ToneMapTable::kNodes;
  // Index steps for one node along each axis; the third axis varies fastest.
  constexpr int sx = kNodes * kNodes, sy = kNodes, sz = 1;
  const auto* words = reinterpret_cast<const int*>(packed.words.data());
  const __m256i nodesPerSide = _mm256_set1_epi32(kNodes);
  const __m256i stepX = _mm256_set1_epi32(sx), stepY = _mm256_set1_epi32(sy);
  const __m256i stepZ = _mm256_set1_epi32(sz), diagonal = _mm256_set1_epi32(sx + sy + sz);
  // One word holds 10 + 11 + 11 bits. The steps below scale them back, so 1023 becomes 255.75.
  const __m256i lumaBits = _mm256_set1_epi32(0x3FF), chromaBits = _mm256_set1_epi32(0x7FF);
  const __m256 lumaStep = _mm256_set1_ps(0.25f), chromaStep = _mm256_set1_ps(0.125f);
  __m256 m[12];
  // Three rows of four: three coefficients and an offset.
  for (int k = 0; k < 12; ++k) m[k] = _mm256_set1_ps(toRgb[k]);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    // All three planes are loaded before any is written, as the results overwrite them.
    const __m256 y = _mm256_loadu_ps(v0 + i);
    const __m256 cb = _mm256_loadu_ps(v1 + i);
    const __m256 cr = _mm256_loadu_ps(v2 + i);
    __m256 rgb[3];
    for (int c = 0; c < 3; ++c) {
      const __m256* row = m + 4 * c;
      const __m256 yb = _mm256_add_ps(_mm256_mul_ps(row[0], y), _mm256_mul_ps(row[1], cb));
      rgb[c] = _mm256_add_ps(_mm256_add_ps(yb, _mm256_mul_ps(row[2], cr)), row[3]);
    }
    __m256i ix, iy, iz;
    __m256 fx, fy, fz;
    cell(rgb[0], kNodes, ix, fx);
    cell(rgb[1], kNodes, iy, fy);
    cell(rgb[2], kNodes, iz, fz);
    const __m256i base = _mm256_add_epi32(
        _mm256_mullo_epi32(_mm256_add_epi32(_mm256_mullo_epi32(ix, nodesPerSide), iy),
                           nodesPerSide),
        iz);
    // The comparisons include equality, so ties rank x before y before z and exactly one axis is
    // first and another last.
    const __m256 xy = _mm256_cmp_ps(fx, fy, _CMP_GE_OQ);
    const __m256 yz = _mm256_cmp_ps(fy, fz, _CMP_GE_OQ);
    const __m256 xz = _mm256_cmp_ps(fx, fz, _CMP_GE_OQ);
    const __m256 hi = _mm256_max_ps(fx, _mm256_max_ps(fy, fz));
    const __m256 lo = _mm256_min_ps(fx, _mm256_min_ps(fy, fz));
    const __m256 mid =
        _mm256_sub_ps(_mm256_add_ps(fx, _mm256_add_ps(fy, fz)), _mm256_add_ps(hi, lo));
    // The first axis has the largest fraction, the last the smallest; z is what remains when
    // neither x nor y is chosen. Fractions (0.2, 0.7, 0.5) make y first and x last.
    const __m256i firstX = _mm256_castps_si256(_mm256_and_ps(xy, xz));
    const __m256i firstY = _mm256_castps_si256(_mm256_andnot_ps(xy, yz));
    const __m256i lastX = _mm256_castps_si256(
        _mm256_andnot_ps(_mm256_or_ps(xy, xz), _mm256_castsi256_ps(_mm256_set1_epi32(-1))));
    const __m256i lastY = _mm256_castps_si256(_mm256_andnot_ps(yz, xy));
    const __m256i first =
        _mm256_blendv_epi8(_mm256_blendv_epi8(stepZ, stepY, firstY), stepX, firstX);
    const __m256i last = _mm256_blendv_epi8(_mm256_blendv_epi8(stepZ, stepY, lastY), stepX, lastX);
    const __m256i i1 = _mm256_add_epi32(base, first);
    // The far corner less the last axis's step: in that example, base + sy + sz.
    const __m256i i2 = _mm256_add_epi32(base, _mm256_sub_epi32(diagonal, last));
    const __m256i i3 = _mm256_add_epi32(base, diagonal);
    const __m256i corner[4] = {
        _mm256_i32gather_epi32(words, base, 4), _mm256_i32gather_epi32(words, i1, 4),
        _mm256_i32gather_epi32(words, i2, 4), _mm256_i32gather_epi32(words, i3, 4)};
    interpolate<0>(corner, lumaBits, lumaStep, hi, mid, lo, v0 + i);
    interpolate<10>(corner, chromaBits, chromaStep, hi, mid, lo, v1 + i);
    interpolate<21>(corner, chromaBits, chromaStep, hi, mid, lo, v2 + i);
  }
  // Handles the final 0 to 7 pixels, or the whole row when n is below 8.
  toneMapRowPacked(packed, toRgb, v0 + i, v1 + i, v2 + i, n - i);
}

#undef CORVANA_AVX2

}  // namespace corvana::media

#endif  // CORVANA_X86_KERNELS
