// Preloaded into the tool by the allocation-failure tests: the Nth call of
// av_frame_alloc made by our own code (the program, its platform library or
// its render module; N from CORVANA_TEST_FAIL_FRAME_ALLOC, counting from 1)
// returns null, as it does when memory runs out. Calls from inside the
// libraries are passed through: how FFmpeg copes with its own failures is
// not ours to test.
#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

struct AVFrame;

namespace {

bool calledByUs(void* returnAddress) {
  Dl_info info;
  return dladdr(returnAddress, &info) != 0 && info.dli_fname != nullptr &&
         std::strstr(info.dli_fname, "corvana") != nullptr;
}

}  // namespace

extern "C" AVFrame* av_frame_alloc() {
  static const long failing = [] {
    const char* text = std::getenv("CORVANA_TEST_FAIL_FRAME_ALLOC");
    return text != nullptr ? std::atol(text) : 0L;
  }();
  static std::atomic<long> calls{0};
  if (calledByUs(__builtin_return_address(0)) && calls.fetch_add(1) + 1 == failing) return nullptr;
  using Alloc = AVFrame* (*)();
  static const auto next = reinterpret_cast<Alloc>(dlsym(RTLD_NEXT, "av_frame_alloc"));
  return next();
}
