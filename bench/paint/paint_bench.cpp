// corvana-paint-bench [--plain] [frames [words]]: prints the CPU milliseconds
// (all threads) and wall milliseconds per frame that the render engine's
// picture work takes for each layout a render meets (only those whose name
// holds `words`, when given). --plain masks the processor's features, so the
// plain loops are timed instead of the AVX2 ones.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "platform/base/cpu_features.h"
#include "platform/render_engine/paint/canvas.h"
#include "platform/render_engine/paint/picture_painter.h"
#include "platform/render_engine/decode/source_picture.h"

using namespace corvana;
using media::engine::Canvas;
using media::engine::PicturePainter;
using media::engine::SourcePicture;

namespace {

double seconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

// A 4:2:0 10-bit picture with detail in every plane, as phones record
// HDR (BT.2020).
struct WidePicture {
  std::vector<std::uint16_t> planes[3];
  SourcePicture view;
  // `view` points into this object's own `planes`, so the object must outlive every draw, and a
  // copy's view would still point at the original's samples. Width and height are taken as even,
  // since each chroma plane has half of both.
  WidePicture(int width, int height, media::HdrTransfer transfer) {
    const int cw = width / 2, ch = height / 2;
    planes[0].resize(static_cast<std::size_t>(width) * height);
    planes[1].resize(static_cast<std::size_t>(cw) * ch);
    planes[2].resize(static_cast<std::size_t>(cw) * ch);
    // Smooth gradients with light grain, as camera pictures are: a noise
    // picture would make every table look-up miss the cache.
    unsigned seed = 1;
    for (int i = 0; i < 3; ++i) {
      const int w = i == 0 ? width : cw, h = i == 0 ? height : ch;
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          // With grain of 0 to 7 added, the values still fit in 10 bits. At 3840x2160 luma runs
          // from 64 to 64 + 876 * 5998 / 6000 = 939, so 946 at most. One chroma plane rises along
          // x and the other along y, from 400 to 623, so 630 at most.
          const int base = i == 0 ? 64 + 876 * (x + y) / (w + h)
                                  : 400 + 224 * (i == 1 ? x : y) / (i == 1 ? w : h);
          planes[i][static_cast<std::size_t>(y) * w + x] =
              static_cast<std::uint16_t>(base + (seed = seed * 1103515245 + 12345) % 8);
        }
      }
    }
    view.width = width;
    view.height = height;
    view.log2ChromaWidth = view.log2ChromaHeight = 1;
    view.chromaOriginX = 0.5;
    view.chromaOriginY = 1.0;
    view.wide = true;
    // Line sizes are in bytes and a sample takes two: 3840 luma samples make 7680 bytes.
    view.linesize[0] = width * 2;
    view.linesize[1] = view.linesize[2] = cw * 2;
    for (int i = 0; i < 3; ++i) view.data[i] = reinterpret_cast<std::uint8_t*>(planes[i].data());
    view.colour.matrix = media::YuvMatrix::bt2020;
    view.colour.bitDepth = 10;
    view.colour.hdr.transfer = transfer;
  }
};

// A 4:2:0 8-bit BT.709 picture with detail in every plane.
struct Picture {
  std::vector<std::uint8_t> planes[3];
  SourcePicture view;
  Picture(int width, int height) {
    const int cw = width / 2, ch = height / 2;
    planes[0].resize(static_cast<std::size_t>(width) * height);
    planes[1].resize(static_cast<std::size_t>(cw) * ch);
    planes[2].resize(static_cast<std::size_t>(cw) * ch);
    // Noise from 16 to 235. The fixed seed gives the same picture on every run, so timings stay
    // comparable; the first sample is 16 + 1103527590 % 220 = 126.
    unsigned seed = 1;
    for (auto& plane : planes)
      for (auto& v : plane)
        v = static_cast<std::uint8_t>(16 + (seed = seed * 1103515245 + 12345) % 220);
    view.width = width;
    view.height = height;
    view.log2ChromaWidth = view.log2ChromaHeight = 1;
    view.chromaOriginX = 0.5;
    view.chromaOriginY = 1.0;
    view.linesize[0] = width;
    view.linesize[1] = view.linesize[2] = cw;
    for (int i = 0; i < 3; ++i) view.data[i] = planes[i].data();
  }
};

const char* only = nullptr;

// A layout that `only` leaves out returns before any painting. The process clock adds up all
// threads, so CPU time can exceed wall time when the work is shared out. The first call stays
// untimed to keep first-use costs out of the average.
void measure(const char* name, int frames, const std::function<void()>& work) {
  if (only != nullptr && std::strstr(name, only) == nullptr) return;
  work();  // warm
  const double cpu = seconds(CLOCK_PROCESS_CPUTIME_ID);
  const double wall = seconds(CLOCK_MONOTONIC);
  for (int i = 0; i < frames; ++i) work();
  std::printf("%-48s cpu %7.2f ms/frame, wall %7.2f ms/frame\n", name,
              (seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu) * 1000 / frames,
              (seconds(CLOCK_MONOTONIC) - wall) * 1000 / frames);
}

}  // namespace

int main(int argc, char** argv) {
  // Recognised only as the first argument. Dropping it leaves the frame count at argv[1] and the
  // words at argv[2] in both forms.
  if (argc > 1 && std::strcmp(argv[1], "--plain") == 0) {
    base::setCpuFeatureMask(0);
    --argc;
    ++argv;
  }
  const int frames = argc > 1 ? std::atoi(argv[1]) : 30;
  if (argc > 2) only = argv[2];
  Picture landscape(1920, 1080);
  PicturePainter painter;
  Canvas tall(1080, 1920);
  Canvas wide(1920, 1080);
  // Format and size must be set before `av_frame_get_buffer`, which works out the planes from
  // them; 0 lets it choose the alignment.
  AVFrame* out = av_frame_alloc();
  out->format = AV_PIX_FMT_YUV420P;
  out->width = 1080;
  out->height = 1920;
  av_frame_get_buffer(out, 0);

  // The height decides the scale: 1080 * 1.778 = 1920, which makes the width 3413.3. The shift of
  // (1080 - 3413.3) / 2 = -1166.7 centres the picture, so that much is cropped on either side.
  const double s = 1920.0 / 1080;
  const graphics::AffineTransform fill{s, 0, 0, s, (1080 - 1920 * s) / 2, 0};
  // Maps (x, y) to (1080 - y, x), so the corner (1920, 1080) lands on (0, 1920). Without the shift
  // of 1080 the turned picture would lie left of the canvas.
  const graphics::AffineTransform quarterTurn{0, 1, -1, 0, 1080, 0};
  const graphics::Size natural{1920, 1080};

  measure("landscape filling 9:16 (scaled 1.78, cropped)", frames,
          [&] { painter.draw(landscape.view, natural, fill, 1.0, tall); });
  measure("landscape turned a quarter into 9:16 (1:1)", frames,
          [&] { painter.draw(landscape.view, natural, quarterTurn, 1.0, tall); });
  measure("landscape at its own size (1:1)", frames, [&] {
    painter.draw(landscape.view, natural, graphics::AffineTransform::identity(), 1.0, wide);
  });
  // One timed frame is two draws. The opaque first one covers the whole canvas, so no clear is
  // needed before the second blends over it.
  measure("dissolve in 9:16: turned, then filled at 0.5", frames, [&] {
    painter.draw(landscape.view, natural, quarterTurn, 1.0, tall);
    painter.draw(landscape.view, natural, fill, 0.5, tall);
  });
  // 4K 10-bit BT.2020 sources into 9:16: converted by the matrix alone, and
  // tone-mapped from HLG.
  const double s4 = 3840.0 / 2160 * 1920 / 3840;
  const graphics::AffineTransform fill4k{s4, 0, 0, s4, (1080 - 3840 * s4) / 2, 0};
  // Turned, the 4K picture fits at half size: 2160 * 0.5 = 1080 across and 3840 * 0.5 = 1920 down.
  const double q4 = 1080.0 / 2160;
  const graphics::AffineTransform quarter4k{0, q4, -q4, 0, 1080, 0};
  const graphics::Size natural4k{3840, 2160};
  for (const auto transfer : {media::HdrTransfer::none, media::HdrTransfer::hlg}) {
    // Built outside the timed work, and freed before the next transfer's picture is made.
    WidePicture uhd(3840, 2160, transfer);
    const bool hlg = transfer == media::HdrTransfer::hlg;
    measure(hlg ? "4K 10-bit HLG filling 9:16, tone-mapped"
                : "4K 10-bit BT.2020 filling 9:16, matrix only",
            frames, [&] { painter.draw(uhd.view, natural4k, fill4k, 1.0, tall); });
    measure(hlg ? "4K 10-bit HLG turned into 9:16, tone-mapped"
                : "4K 10-bit BT.2020 turned into 9:16, matrix only",
            frames, [&] { painter.draw(uhd.view, natural4k, quarter4k, 1.0, tall); });
  }
  measure("clear 9:16", frames, [&] { tall.clear(); });
  measure("reduce 9:16 to 4:2:0 for the encoder", frames, [&] { tall.writeYuv420(*out); });
  av_frame_free(&out);
  return 0;
}
