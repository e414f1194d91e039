// Preloaded into the test program and every tool it runs by the plain-loop
// run of the suite: masks every processor feature, so the loops that have
// AVX2 forms take their plain ones. Programs without our platform library
// (ffmpeg, ffprobe) are left as they are.
#include <dlfcn.h>

namespace {

__attribute__((constructor)) void maskCpuFeatures() {
  using SetMask = void (*)(unsigned);
  if (const auto set =
          reinterpret_cast<SetMask>(dlsym(RTLD_DEFAULT, "corvana_set_cpu_feature_mask")))
    set(0);
}

}  // namespace
