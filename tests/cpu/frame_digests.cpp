// Preloaded into the tool by the cross-processor tests: with
// CORVANA_TEST_FRAME_DIGESTS=path, appends to `path` one line per picture
// the tool hands to a video encoder (its size and a digest of its planes:
// exactly the canvas the render drew, before any lossy coding), and at exit
// the processor features its loops used and FFmpeg's CPU flags, so that a
// test sees that a mask took effect inside the tool.
//   frame WIDTHxHEIGHT FORMAT DIGEST
//   cpu FEATURES ffmpeg FLAGS
#include <dlfcn.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>

extern "C" {
#include <libavutil/frame.h>
}

struct AVCodecContext;

namespace {

std::mutex lock;

void append(const char* line) {
  const char* path = std::getenv("CORVANA_TEST_FRAME_DIGESTS");
  if (path == nullptr) return;
  const std::lock_guard<std::mutex> hold(lock);
  if (std::FILE* f = std::fopen(path, "a")) {
    std::fputs(line, f);
    std::fclose(f);
  }
}

// FNV-1a over `rows` rows of `width` bytes.
std::uint64_t digest(std::uint64_t h, const std::uint8_t* data, int line, int width, int rows) {
  for (int y = 0; y < rows; ++y) {
    const std::uint8_t* row = data + static_cast<std::ptrdiff_t>(y) * line;
    for (int x = 0; x < width; ++x) h = (h ^ row[x]) * 1099511628211ull;
  }
  return h;
}

// Reported once: at the first picture sent to an encoder, while every
// library of the tool is surely loaded (the render's module among them), or
// at exit for a tool that encodes none.
std::atomic<bool> reported{false};

void reportFeatures() {
  if (reported.exchange(true)) return;
  using Query = unsigned (*)();
  using Flags = int (*)();
  const auto features = reinterpret_cast<Query>(dlsym(RTLD_DEFAULT, "corvana_cpu_features"));
  const auto flags = reinterpret_cast<Flags>(dlsym(RTLD_DEFAULT, "av_get_cpu_flags"));
  char line[96];
  std::snprintf(line, sizeof line, "cpu %u ffmpeg %d\n", features ? features() : ~0u,
                flags ? flags() : -1);
  append(line);
}

__attribute__((destructor)) void reportAtExit() {
  reportFeatures();
}

}  // namespace

extern "C" int avcodec_send_frame(AVCodecContext* context, const AVFrame* frame) {
  // Video pictures only (sound frames have no width); 8-bit 4:2:0, the
  // render's, digested plane by plane.
  if (frame != nullptr && frame->width > 0 && frame->height > 0) {
    std::uint64_t h = 14695981039346656037ull;
    if (frame->format == AV_PIX_FMT_YUV420P) {
      const int cw = (frame->width + 1) / 2, ch = (frame->height + 1) / 2;
      h = digest(h, frame->data[0], frame->linesize[0], frame->width, frame->height);
      h = digest(h, frame->data[1], frame->linesize[1], cw, ch);
      h = digest(h, frame->data[2], frame->linesize[2], cw, ch);
    }
    reportFeatures();
    char line[96];
    std::snprintf(line, sizeof line, "frame %dx%d %d %016llx\n", frame->width, frame->height,
                  frame->format, static_cast<unsigned long long>(h));
    append(line);
  }
  using Send = int (*)(AVCodecContext*, const AVFrame*);
  static const auto real = reinterpret_cast<Send>(dlsym(RTLD_NEXT, "avcodec_send_frame"));
  return real(context, frame);
}
