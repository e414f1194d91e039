#pragma once
// Internal to the platform layer: the innermost loop of tone mapping (the
// table look-up), written for processors with AVX2 (x86-64 from 2013 on)
// and chosen at run time; the callers keep plain loops (packed_tone_map.h)
// for other processors and for runs that mask the feature, which give the
// same values to the bit. The kernels exist only in x86 builds: callers put
// their use under CORVANA_X86_KERNELS.

#include <cstdint>
#include <vector>

#include "platform/base/cpu_features.h"
#include "platform/media/colour/packed_tone_map.h"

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

// toneMapRowPacked eight pixels at a time, from the table's words: the
// same values.
void toneMapRowAvx2(const PackedToneMap& packed, const float* toRgb, float* v0, float* v1,
                    float* v2, int n);

#endif  // CORVANA_X86_KERNELS

}  // namespace corvana::media
