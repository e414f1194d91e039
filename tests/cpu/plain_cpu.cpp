// Preloaded into the test program and every tool it runs by the plain-loop
// run of the suite: masks every processor feature, so the loops that have
// AVX2 forms take their plain ones, and FFmpeg's own (the scaler's, the
// decoders') take their C forms. Programs without our platform library
// (ffmpeg, ffprobe) are left as they are.
#include <dlfcn.h>

namespace {

__attribute__((constructor)) void maskCpuFeatures() {
  using SetMask = void (*)(unsigned);
  using ForceFlags = void (*)(int);
  const auto set = reinterpret_cast<SetMask>(dlsym(RTLD_DEFAULT, "corvana_set_cpu_feature_mask"));
  if (set == nullptr) return;
  set(0);
  if (const auto force = reinterpret_cast<ForceFlags>(dlsym(RTLD_DEFAULT, "av_force_cpu_flags")))
    force(0);
}

}  // namespace
