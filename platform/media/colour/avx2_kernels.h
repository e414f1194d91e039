#pragma once
// Internal to the platform layer: the innermost loop of tone mapping (the
// table look-up), written for processors with AVX2 and FMA (x86-64 from 2013
// on) and chosen at run time; the callers keep plain loops for
// other processors and for runs that mask the feature. They exist only in
// x86 builds: callers put their use under CORVANA_X86_KERNELS.

#include <cstdint>
#include <vector>

#include "platform/base/cpu_features.h"
#include "platform/media/colour/hdr_tone_map.h"

#if defined(__x86_64__) || defined(__i386__)
#define CORVANA_X86_KERNELS 1
#else
#define CORVANA_X86_KERNELS 0
#endif

namespace corvana::media {

// True when the functions below are built and may run now.
inline bool hasAvx2() {
  return CORVANA_X86_KERNELS && (base::cpuFeatures() & base::kCpuAvx2Fma) != 0;
}

#if CORVANA_X86_KERNELS

// A table of three channels of 8-bit code values (0 to 255.875: BT.709
// limited-range Y', Cb, Cr, or R'G'B') packed into one 32-bit word per node
// (the first in quarter steps in the low 10 bits, the others in eighth
// steps in 11 bits each), so that one gather fetches a whole node.
void packYuvNodes(const ToneMapTable& table, std::vector<std::uint32_t>& packed);

// Each of n pixels of a row: the source's samples (v0, v1, v2) through the
// affine map `toRgb` (3 x 4, row by row: three weights, then the offset)
// to its R'G'B', then through the table (`packed` from packYuvNodes); the
// table's three channels replace v0, v1 and v2.
void toneMapRowAvx2(const ToneMapTable& table, const std::uint32_t* packed, const float* toRgb,
                    float* v0, float* v1, float* v2, int n);

#endif  // CORVANA_X86_KERNELS

}  // namespace corvana::media
