#pragma once
// Internal to the platform layer: which instruction-set extensions the
// processor offers to the few loops that have a faster form for them, and a
// mask over them so that tests and benchmarks can run the plain loops on
// any machine (never a user setting: the tool reads no configuration).

namespace corvana::base {

enum CpuFeature : unsigned {
  // x86-64 AVX2 with FMA (2013 on). Our kernels use AVX2 alone (a fused
  // multiply-add would round differently from the plain loops); the render's
  // H.264 encoder is pinned to the AVX2 level on processors with both.
  kCpuAvx2Fma = 1u << 0,
};

// What this processor has.
unsigned detectedCpuFeatures();
// What this processor has, less what has been masked: what the loops use.
unsigned cpuFeatures();
// Keeps only the features in `mask` (0: plain loops everywhere). Any thread
// may call it at any time; work already under way keeps its choice.
void setCpuFeatureMask(unsigned mask);

}  // namespace corvana::base

// The same for a library preloaded into the tool by the tests, found by
// name (dlsym) without linking against the platform: the mask, and what the
// loops use (so that a test can see the mask took effect in the tool).
extern "C" void corvana_set_cpu_feature_mask(unsigned mask);
extern "C" unsigned corvana_cpu_features();
