// A render split over machines with different processors must draw the same
// pixels on each: the AVX2 kernels and the plain loops (with FFmpeg's own
// wide loops off too) give the same pictures, byte for byte. The render's
// canvases are compared as they reach the encoder (a preload digests each,
// which says which frame differs): the H.264 bytes depend on the
// instruction set the encoder is pinned to, which the mask changes too
// (segment_encoder.cpp). The frame command's pictures are decoded from its
// PNGs.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "commands/written_media.h"
#include "platform/base/cpu_features.h"
#include "render/render_e2e_support.h"
#include "support/running_tool.h"

namespace corvana::testing {
namespace {

// What the preload reports when it cannot find the tool's feature query.
constexpr long kUnreadable = 4294967295L;
// Whether this is the sanitizer build, whose tool may hide its symbols.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

struct Digests {
  std::vector<std::string> frames;  // "WIDTHxHEIGHT FORMAT DIGEST"
  long features = -1;               // what our loops used
  long ffmpegFlags = -1;            // FFmpeg's CPU flags
};

// What glibc reads to choose its routines as on a processor without AVX2
// and FMA (an x86-64 of before 2013).
constexpr const char* kPlainLibc = "GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA";

// Runs the tool with the digesting preload, and the plain-CPU one too when
// `plain`, in `dir`.
Digests runDigested(const std::vector<std::string>& args, const ScratchDir& dir, bool plain) {
  const std::string digests = dir.file(plain ? "plain.txt" : "wide.txt");
  const std::string preload =
      plain ? std::string(CORVANA_PLAIN_CPU) + ":" + CORVANA_FRAME_DIGESTS : CORVANA_FRAME_DIGESTS;
  std::vector<std::string> environment = {"LD_PRELOAD=" + preload,
                                          "CORVANA_TEST_FRAME_DIGESTS=" + digests};
  // The C library's own choice too: its powers and logarithms have forms
  // for processors with FMA, which the tone-mapping tables are built with.
  if (plain) environment.push_back(kPlainLibc);
  RunningTool tool(args, environment, dir.path());
  const FinishedTool result = tool.finish(120000);
  EXPECT_EQ(result.status, 0) << result.err;
  Digests d;
  std::istringstream lines(readFile(digests));
  for (std::string word; lines >> word;) {
    if (word == "frame") {
      std::string size, format, digest;
      lines >> size >> format >> digest;
      d.frames.push_back(size + " " + format + " " + digest);
    } else if (word == "cpu") {
      std::string ffmpegWord;
      lines >> d.features >> ffmpegWord >> d.ffmpegFlags;
    }
  }
  return d;
}

// The masks took effect inside the tool, and only in the plain run.
void expectMasks(const Digests& wide, const Digests& plain) {
  // The sanitizer build's tool does not always let the preload look its
  // symbols up (one of the two runs missed them on a loaded machine); the
  // release build checks the masks, both builds the pictures.
  if (wide.features == kUnreadable || plain.features == kUnreadable) {
    EXPECT_TRUE(kSanitized) << "the release build's tool must let the preload read its features";
    std::cout << "[   NOTE   ] the tool's processor features cannot be read in this build\n";
    return;
  }
  EXPECT_EQ(wide.features, static_cast<long>(base::detectedCpuFeatures()));
  EXPECT_EQ(plain.features, 0);
  EXPECT_EQ(plain.ffmpegFlags, 0);
  if (base::detectedCpuFeatures() == 0) {
    std::cout << "[   NOTE   ] this processor has no AVX2: both runs took the plain loops\n";
  }
}

TEST(CrossProcessor, ARenderDrawsTheSameCanvasesWithAndWithoutTheWideLoops) {
  // Captions, dissolves between an SDR chart, HLG and PQ clips (one of
  // them turned, which the painter reads along columns), and an RGB clip
  // that goes through the scaler, at the 9:16 of phones.
  ScratchDir dir;
  Json project = {
      {"aspect", "9:16"},
      {"transition", "dissolve"},
      {"clips",
       {clipOf("hdr_chart_sdr.mp4", 0, 0.6, {{"text", "Bit for bit"}}),
        clipOf("hdr_hlg.mp4", 0.2, 0.6, {{"text", "HLG"}}), clipOf("hdr_pq.mp4", 0, 0.6),
        clipOf("hdr_hlg_turned.mp4", 0, 0.6), clipOf("e2e_rgb_detail.mov", 0, 0.6)}}};
  Digests seen[2];
  for (const bool plain : {false, true}) {
    const std::string name = plain ? "plain" : "wide";
    project["output"] = name + ".mp4";
    writeFile(dir.file(name + ".json"), project.dump());
    seen[plain] = runDigested({"render", name + ".json"}, dir, plain);
  }
  const Digests& wide = seen[false];
  const Digests& plain = seen[true];
  expectMasks(wide, plain);
  ASSERT_GE(wide.frames.size(), 30u);
  ASSERT_EQ(wide.frames.size(), plain.frames.size());
  for (std::size_t k = 0; k < wide.frames.size(); ++k)
    EXPECT_EQ(wide.frames[k], plain.frames[k]) << "frame " << k;
}

TEST(CrossProcessor, AFrameGrabGivesTheSamePixelsWithAndWithoutTheWideLoops) {
  // Tone-mapped HLG and PQ (one turned), and a 10-bit SDR picture that the
  // scaler converts alone.
  for (const char* name : {"hdr_hlg.mp4", "hdr_pq_mastered_turned.mp4", "frame_colour_10bit.mp4"}) {
    SCOPED_TRACE(name);
    ScratchDir dir;
    std::string pixels[2];
    Digests seen[2];
    for (const bool plain : {false, true}) {
      const std::string png = dir.file(plain ? "plain.png" : "wide.png");
      seen[plain] = runDigested({"frame", fixture(name), png, "0.1"}, dir, plain);
      pixels[plain] = ffmpeg({"-i", png, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"}).out;
    }
    expectMasks(seen[false], seen[true]);
    ASSERT_FALSE(pixels[false].empty());
    EXPECT_TRUE(pixels[false] == pixels[true]) << "the decoded pictures differ";
  }
}

}  // namespace
}  // namespace corvana::testing
