#pragma once
// The innermost loops of drawing HDR pictures, written for processors with
// AVX2 and FMA (x86-64 from 2013 on) and chosen at run time; the callers
// keep plain loops for other processors.

#include <cstdint>

#include "platform/media/hdr_tone_map.h"

namespace corvana::media::engine {

// True when this processor runs the functions below.
bool hasAvx2();

// out[i] = sum over k < stride of weight[i * stride + k] * row[start[i] + k],
// for i < n: the filter along a stored row of `length` samples. `stride`
// is a multiple of 8 and the weights past an output's taps are 0.
void filterAlongAvx2(const std::uint8_t* row, int length, const int* start, const float* weight,
                     int stride, int n, float* out);
void filterAlongAvx2(const std::uint16_t* row, int length, const int* start, const float* weight,
                     int stride, int n, float* out);

// Each of n pixels of a row: the source's samples (v0, v1, v2) through the
// affine map `toRgb` (3 x 4, row by row: three weights, then the offset)
// to its R'G'B', then through the three-channel table; the table's channels
// replace v0, v1 and v2.
void toneMapRowAvx2(const ToneMapTable& table, const float* toRgb, float* v0, float* v1, float* v2,
                    int n);

}  // namespace corvana::media::engine
