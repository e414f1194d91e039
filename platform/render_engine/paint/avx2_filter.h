#pragma once
// Internal to the render engine: the resampling filter's inner loop for
// processors with AVX2, chosen at run time by `hasAvx2()`; the band
// resampler keeps its plain loop for other processors, which sums in the
// same order (filter_dot.h) and gives the same floats. Built only for x86.

#include <cstdint>

#include "platform/media/colour/avx2_kernels.h"

namespace corvana::media::engine {

#if CORVANA_X86_KERNELS

// out[i] = sum over k < stride of weight[i * stride + k] * row[start[i] + k],
// for i < n: the filter along a stored row of `length` samples. `stride`
// is a multiple of 8 and the weights past an output's taps are 0.
void filterAlongAvx2(const std::uint8_t* row, int length, const int* start, const float* weight,
                     int stride, int n, float* out);
void filterAlongAvx2(const std::uint16_t* row, int length, const int* start, const float* weight,
                     int stride, int n, float* out);

#endif  // CORVANA_X86_KERNELS

}  // namespace corvana::media::engine
