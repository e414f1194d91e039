#include "platform/render_engine/paint/avx2_filter.h"

#if CORVANA_X86_KERNELS

#include "platform/render_engine/paint/filter_dot.h"

#include <immintrin.h>

#include <algorithm>
#include <cstddef>

namespace corvana::media::engine {

// AVX2 alone: the products are rounded before they are added, as in the
// plain loop (filter_dot.h), which gives the same sums to the bit.
#define CORVANA_AVX2 __attribute__((target("avx2")))

namespace {

// Eight samples from `s` on, as floats.
CORVANA_AVX2 inline __m256 eight(const std::uint8_t* s) {
  return _mm256_cvtepi32_ps(
      _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s))));
}
CORVANA_AVX2 inline __m256 eight(const std::uint16_t* s) {
  return _mm256_cvtepi32_ps(
      _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s))));
}

// The products of output i's taps, eight lanes still to be summed: lane j
// holds taps j, j + 8, j + 16... added in that order.
template <class Sample>
CORVANA_AVX2 inline __m256 products(const Sample* row, const int* start, const float* weight,
                                    int stride, int i) {
  const Sample* s = row + start[i];
  const float* w = weight + static_cast<std::size_t>(i) * stride;
  __m256 sum = _mm256_mul_ps(eight(s), _mm256_loadu_ps(w));
  for (int k = 8; k < stride; k += 8) {
    sum = _mm256_add_ps(sum, _mm256_mul_ps(eight(s + k), _mm256_loadu_ps(w + k)));
  }
  return sum;
}

template <class Sample>
CORVANA_AVX2 void filterAlong(const Sample* row, int length, const int* start, const float* weight,
                              int stride, int n, float* out) {
  // One output near the row's end (the last ones, or the first ones of a
  // mirrored picture), read sample by sample in the lanes' order.
  const auto nearEnd = [&](int i) {
    const float* w = weight + static_cast<std::size_t>(i) * stride;
    out[i] = filterDot(row + start[i], w, stride, std::min(stride, length - start[i]));
  };
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    int furthest = start[i];
    for (int k = 1; k < 8; ++k) furthest = std::max(furthest, start[i + k]);
    if (furthest + stride > length) {
      for (int k = 0; k < 8; ++k) nearEnd(i + k);
      continue;
    }
    // Eight outputs' products summed across at once: each level of
    // horizontal adds halves the lanes per output, (0 + 1) + (2 + 3) in
    // each half, then the halves added.
    const __m256 p01 = _mm256_hadd_ps(products(row, start, weight, stride, i),
                                      products(row, start, weight, stride, i + 1));
    const __m256 p23 = _mm256_hadd_ps(products(row, start, weight, stride, i + 2),
                                      products(row, start, weight, stride, i + 3));
    const __m256 p45 = _mm256_hadd_ps(products(row, start, weight, stride, i + 4),
                                      products(row, start, weight, stride, i + 5));
    const __m256 p67 = _mm256_hadd_ps(products(row, start, weight, stride, i + 6),
                                      products(row, start, weight, stride, i + 7));
    const __m256 q0 = _mm256_hadd_ps(p01, p23);
    const __m256 q1 = _mm256_hadd_ps(p45, p67);
    const __m256 low = _mm256_permute2f128_ps(q0, q1, 0x20);
    const __m256 high = _mm256_permute2f128_ps(q0, q1, 0x31);
    _mm256_storeu_ps(out + i, _mm256_add_ps(low, high));
  }
  for (; i < n; ++i) nearEnd(i);
}

}  // namespace

CORVANA_AVX2 void filterAlongAvx2(const std::uint8_t* row, int length, const int* start,
                                  const float* weight, int stride, int n, float* out) {
  filterAlong(row, length, start, weight, stride, n, out);
}

CORVANA_AVX2 void filterAlongAvx2(const std::uint16_t* row, int length, const int* start,
                                  const float* weight, int stride, int n, float* out) {
  filterAlong(row, length, start, weight, stride, n, out);
}

#undef CORVANA_AVX2

}  // namespace corvana::media::engine

#endif  // CORVANA_X86_KERNELS
