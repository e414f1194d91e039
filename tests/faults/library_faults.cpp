// Preloaded into the tool by the fault tests: library calls made by our own
// code (the program, its platform library or its render module) fail as
// they do when memory runs out or a file refuses to seek. Calls from inside
// the libraries are passed through: how FFmpeg copes with its own failures
// is not ours to test.
//   CORVANA_TEST_FAIL_FRAME_ALLOC=N  our Nth av_frame_alloc (from 1) gives null
//   CORVANA_TEST_FAIL_SEEKS=1        every av_seek_frame of ours fails
//   CORVANA_TEST_FAIL_OPENING=input  every avformat_open_input of ours finds no
//                                    memory (ENOMEM)
//   CORVANA_TEST_FAIL_OPENING=codec  every avcodec_open2 of ours cannot start
//                                    its threads (EAGAIN)
#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

struct AVFrame;
struct AVFormatContext;
struct AVInputFormat;
struct AVDictionary;
struct AVCodecContext;
struct AVCodec;

namespace {

bool calledByUs(void* returnAddress) {
  Dl_info info;
  return dladdr(returnAddress, &info) != 0 && info.dli_fname != nullptr &&
         std::strstr(info.dli_fname, "corvana") != nullptr;
}

long setting(const char* name) {
  const char* text = std::getenv(name);
  return text != nullptr ? std::atol(text) : 0L;
}

bool failsOpening(const char* what) {
  const char* text = std::getenv("CORVANA_TEST_FAIL_OPENING");
  return text != nullptr && std::strcmp(text, what) == 0;
}

template <class Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" AVFrame* av_frame_alloc() {
  static const long failing = setting("CORVANA_TEST_FAIL_FRAME_ALLOC");
  static std::atomic<long> calls{0};
  if (calledByUs(__builtin_return_address(0)) && calls.fetch_add(1) + 1 == failing) return nullptr;
  static const auto real = next<AVFrame* (*)()>("av_frame_alloc");
  return real();
}

extern "C" int av_seek_frame(AVFormatContext* s, int stream, std::int64_t timestamp, int flags) {
  static const bool failing = setting("CORVANA_TEST_FAIL_SEEKS") != 0;
  if (failing && calledByUs(__builtin_return_address(0))) return -EIO;
  static const auto real = next<int (*)(AVFormatContext*, int, std::int64_t, int)>("av_seek_frame");
  return real(s, stream, timestamp, flags);
}

extern "C" int avformat_open_input(AVFormatContext** ps, const char* url, const AVInputFormat* fmt,
                                   AVDictionary** options) {
  static const bool failing = failsOpening("input");
  if (failing && calledByUs(__builtin_return_address(0))) return -ENOMEM;
  static const auto real =
      next<int (*)(AVFormatContext**, const char*, const AVInputFormat*, AVDictionary**)>(
          "avformat_open_input");
  return real(ps, url, fmt, options);
}

extern "C" int avcodec_open2(AVCodecContext* context, const AVCodec* codec,
                             AVDictionary** options) {
  static const bool failing = failsOpening("codec");
  if (failing && calledByUs(__builtin_return_address(0))) return -EAGAIN;
  static const auto real =
      next<int (*)(AVCodecContext*, const AVCodec*, AVDictionary**)>("avcodec_open2");
  return real(context, codec, options);
}
