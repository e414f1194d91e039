#pragma once
// Internal to the platform layer: the tone-mapping table packed one 32-bit
// word per node, and the plain loop that reads it. The AVX2 kernel
// (avx2_kernels.cpp) reads the same words with the same arithmetic, in the
// same order, so that every processor gives the same values to the bit;
// this file is built for every processor.

#include <cstdint>
#include <vector>

#include "platform/media/colour/hdr_tone_map.h"

namespace corvana::media {

// A table of three channels of 8-bit code values (0 to 255.875: BT.709
// limited-range Y', Cb, Cr, or R'G'B') rounded to quarter steps (the
// first) and eighth steps (the others). Steps that fine are far below what
// an 8-bit output shows, and they keep the last bits of the mathematics
// library's powers and logarithms that built the table, which may differ
// between processors, out of the pictures.
struct PackedToneMap {
  // One 32-bit word per node (the first channel in quarter steps in the
  // low 10 bits, the others in eighth steps in 11 bits each), so that one
  // gather fetches a whole node: the AVX2 kernel's.
  std::vector<std::uint32_t> words;
  // The same nodes as floats, three per node: the plain loop's. A node in
  // code values is its word's integers times a power of two, which every
  // operation of the interpolation carries exactly, so the plain loop
  // gives the kernel's values to the bit with no unpacking per pixel.
  std::vector<float> values;
};
void packToneMapTable(const ToneMapTable& table, PackedToneMap& packed);

// Each of n pixels of a row: the source's samples (v0, v1, v2) through the
// affine map `toRgb` (3 x 4, row by row: three weights, then the offset)
// to its R'G'B', then through the packed table; the table's three channels
// replace v0, v1 and v2.
void toneMapRowPacked(const PackedToneMap& packed, const float* toRgb, float* v0, float* v1,
                      float* v2, int n);

}  // namespace corvana::media
