/*
 * Asks the processor once, on the first query, and answers every query for usable features with
 * that result and-ed with a mask that starts with all bits set. The C functions at the end forward
 * to the same mask and query.
 */
#include "platform/base/cpu_features.h"

#include <atomic>

namespace corvana::base {
namespace {

// Shared by every thread: atomic, and only ever read or replaced whole.
std::atomic<unsigned> mask{~0u};

unsigned detect() {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? unsigned{kCpuAvx2Fma}
                                                                         : 0u;
#else
  return 0;
#endif
}

}  // namespace

unsigned detectedCpuFeatures() {
  static const unsigned detected = detect();
  return detected;
}

unsigned cpuFeatures() {
  // Relaxed order is enough, as the mask publishes no other data.
  return detectedCpuFeatures() & mask.load(std::memory_order_relaxed);
}

void setCpuFeatureMask(unsigned value) {
  mask.store(value, std::memory_order_relaxed);
}

}  // namespace corvana::base

extern "C" void corvana_set_cpu_feature_mask(unsigned mask) {
  corvana::base::setCpuFeatureMask(mask);
}

extern "C" unsigned corvana_cpu_features() {
  return corvana::base::cpuFeatures();
}
