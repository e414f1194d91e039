// HDR phone footage (HEVC Main 10, BT.2020, HLG or PQ): frame and render
// bring a chart of known SDR colours back in its colours, trim and join keep
// the HDR stream as it is.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>

#include "commands/written_media.h"

namespace corvana::testing {
namespace {

// The charts of tests/fixtures/media/hdr.sh: 64 x 72 patches in two rows.
using Chart = std::array<unsigned, 8>;
constexpr Chart kPatches = {0xC02020, 0x20A020, 0x2030C0, 0xD0C030,
                            0x30B0C0, 0xB030B0, 0xD09070, 0xEBEBEB};
// Saturated colours exposed four times brighter: the yellows and oranges
// well above reference white.
constexpr Chart kBrightPatches = {0xD67E2C, 0xE7C71F, 0x9DBC40, 0xE0A32E,
                                  0xAF363C, 0x469449, 0x5E3CA0, 0xF3F3F2};
constexpr int kChartWidth = 256;

enum class Turn { none, clockwise, anticlockwise };

struct Rgb {
  int width = 0, height = 0;
  std::string bytes;
};

// The picture at `seconds` of a movie or image, decoded by ffmpeg to RGB.
Rgb decoded(const std::string& file, double seconds = 0, const std::string& filter = "") {
  std::vector<std::string> args = {"-ss", std::to_string(seconds), "-i", file, "-frames:v", "1"};
  if (!filter.empty()) args.insert(args.end(), {"-vf", filter});
  args.insert(args.end(), {"-f", "image2pipe", "-c:v", "ppm", "-"});
  const std::string out = ffmpeg(args).out;
  Rgb rgb;
  std::istringstream header(out);
  std::string magic;
  int maximum = 0;
  header >> magic >> rgb.width >> rgb.height >> maximum;
  header.get();
  if (magic == "P6") rgb.bytes = out.substr(static_cast<std::size_t>(header.tellg()));
  return rgb;
}

// Oklab lightness, chroma and hue (degrees) of an sRGB-like 8-bit colour
// shown on a gamma 2.4 display.
std::array<double, 3> lch(const std::array<int, 3>& c) {
  double v[3];
  for (int i = 0; i < 3; ++i) v[i] = std::pow(c[i] / 255.0, 2.4);
  const double l = std::cbrt(0.4122214708 * v[0] + 0.5363325363 * v[1] + 0.0514459929 * v[2]);
  const double m = std::cbrt(0.2119034982 * v[0] + 0.6806995451 * v[1] + 0.1073969566 * v[2]);
  const double s = std::cbrt(0.0883024619 * v[0] + 0.2817188376 * v[1] + 0.6299787005 * v[2]);
  const double a = 1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s;
  const double b = 0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s;
  return {0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s, std::hypot(a, b),
          std::atan2(b, a) * 180 / M_PI};
}

struct PatchError {
  double hue = 0;        // degrees
  double chroma = 1;     // ratio to the patch's
  double lightness = 1;  // ratio to the patch's
};

// Tolerances: what a faithful tone mapping keeps (gamut compression near
// the BT.709 edge and the highlight roll-off take a few percent), and what
// a conversion of the matrix alone misses on every patch.
bool withinTolerance(const PatchError& e) {
  return std::abs(e.hue) <= 4 && e.chroma >= 0.9 && e.chroma <= 1.1 && e.lightness >= 0.93 &&
         e.lightness <= 1.05;
}

// A brightly exposed chart cannot come back as it was: SDR has no room
// above its white. What a careful tone mapping keeps is each colour's hue
// and its chroma, giving up lightness (never below the chart's own) where
// a colour is too bright for its chroma; bleaching it to white at its own
// lightness fails on the oranges and yellows.
bool withinBrightTolerance(const PatchError& e) {
  return std::abs(e.hue) <= 4 && e.chroma >= 0.85 && e.lightness >= 0.95 && e.lightness <= 1.6;
}

std::string describe(unsigned patch, const PatchError& e) {
  char text[96];
  std::snprintf(text, sizeof text, "%06X: hue %+.1f deg, chroma x%.2f, lightness x%.2f", patch,
                e.hue, e.chroma, e.lightness);
  return text;
}

std::vector<PatchError> chartErrors(const Rgb& picture, Turn turn, const Chart& chart = kPatches) {
  std::vector<PatchError> errors;
  for (std::size_t i = 0; i < chart.size(); ++i) {
    int x = static_cast<int>(i % 4) * 64 + 32, y = static_cast<int>(i / 4) * 72 + 36;
    if (turn == Turn::clockwise) std::tie(x, y) = std::pair(picture.width - 1 - y, x);
    if (turn == Turn::anticlockwise) std::tie(x, y) = std::pair(y, kChartWidth - 1 - x);
    const std::size_t at = (static_cast<std::size_t>(y) * picture.width + x) * 3;
    if (at + 2 >= picture.bytes.size()) return {};
    const std::array<int, 3> got = {static_cast<unsigned char>(picture.bytes[at]),
                                    static_cast<unsigned char>(picture.bytes[at + 1]),
                                    static_cast<unsigned char>(picture.bytes[at + 2])};
    const unsigned p = chart[i];
    const auto want = lch({int(p >> 16), int(p >> 8 & 255), int(p & 255)});
    const auto seen = lch(got);
    PatchError e;
    e.lightness = seen[0] / want[0];
    if (want[1] > 0.02) {
      e.hue = std::remainder(seen[2] - want[2], 360.0);
      e.chroma = seen[1] / want[1];
    }
    errors.push_back(e);
  }
  return errors;
}

struct ChartCase {
  std::string name;
  std::string file;
  bool render;
  Turn turn;
  bool bright = false;
};

void PrintTo(const ChartCase& c, std::ostream* os) {
  *os << c.name;
}

class HdrChartTest : public ::testing::TestWithParam<ChartCase> {};

TEST_P(HdrChartTest, ComesBackInItsColours) {
  const ChartCase& c = GetParam();
  ScratchDir dir;
  Rgb picture;
  if (c.render) {
    const std::string project = dir.file("project.json");
    writeFile(project, "{\"output\": \"" + dir.file("out.mp4") + "\", \"clips\": [{\"file\": \"" +
                           fixture(c.file) + "\", \"start\": 0, \"duration\": 1}]}");
    const auto result = runTool({"render", project});
    ASSERT_EQ(result.status, 0) << result.err;
    picture = decoded(dir.file("out.mp4"), 0.5);
  } else {
    const auto result = runTool({"frame", fixture(c.file), dir.file("out.png"), "0.5"});
    ASSERT_EQ(result.status, 0) << result.err;
    picture = decoded(dir.file("out.png"));
  }
  const bool turned = c.turn != Turn::none;
  EXPECT_EQ(picture.width, turned ? 144 : 256);
  const Chart& chart = c.bright ? kBrightPatches : kPatches;
  const auto errors = chartErrors(picture, c.turn, chart);
  ASSERT_EQ(errors.size(), chart.size());
  for (std::size_t i = 0; i < errors.size(); ++i) {
    EXPECT_TRUE(c.bright ? withinBrightTolerance(errors[i]) : withinTolerance(errors[i]))
        << describe(chart[i], errors[i]);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Footage, HdrChartTest,
    ::testing::Values(
        ChartCase{"frame_hlg", "hdr_hlg.mp4", false, Turn::none},
        ChartCase{"frame_pq", "hdr_pq.mp4", false, Turn::none},
        ChartCase{"frame_pq_mastered_turned", "hdr_pq_mastered_turned.mp4", false,
                  Turn::anticlockwise},
        ChartCase{"render_hlg_turned", "hdr_hlg_turned.mp4", true, Turn::clockwise},
        ChartCase{"render_pq_mastered", "hdr_pq_mastered.mp4", true, Turn::none},
        ChartCase{"frame_bright_hlg", "hdr_bright_hlg.mp4", false, Turn::none, true},
        ChartCase{"render_bright_hlg", "hdr_bright_hlg.mp4", true, Turn::none, true},
        ChartCase{"frame_bright_pq", "hdr_bright_pq.mp4", false, Turn::none, true},
        ChartCase{"render_bright_pq", "hdr_bright_pq.mp4", true, Turn::none, true},
        ChartCase{"frame_sdr_bt2020", "sdr_bt2020.mp4", false, Turn::none},
        ChartCase{"render_sdr_bt2020", "sdr_bt2020.mp4", true, Turn::none},
        ChartCase{"frame_bright_pq_av1", "hdr_bright_pq_av1.mp4", false, Turn::none, true},
        ChartCase{"render_bright_dolby_vision_8_1", "hdr_bright_dv81.mp4", true, Turn::none, true}),
    [](const auto& info) { return info.param.name; });

// The tolerances mean something: the same pictures converted by their
// matrix alone (what a plain Y'CbCr to RGB conversion does) miss them on
// every patch.
TEST(HdrChart, MatrixOnlyConversionFailsEveryPatch) {
  for (const char* file : {"hdr_hlg.mp4", "hdr_pq.mp4"}) {
    const auto errors = chartErrors(
        decoded(fixture(file), 0.5, "scale=in_color_matrix=bt2020:in_range=tv"), Turn::none);
    ASSERT_EQ(errors.size(), kPatches.size()) << file;
    for (std::size_t i = 0; i < errors.size(); ++i) {
      EXPECT_FALSE(withinTolerance(errors[i])) << file << " " << describe(kPatches[i], errors[i]);
    }
  }
}

// A project mixing SDR and HDR clips shows them at the same brightness:
// HDR reference white where SDR has its white.
TEST(HdrChart, MixedProjectKeepsSdrAndHdrAlike) {
  ScratchDir dir;
  const std::string project = dir.file("project.json");
  const auto clip = [](const std::string& file) {
    return "{\"file\": \"" + fixture(file) + "\", \"start\": 0, \"duration\": 1}";
  };
  writeFile(project, "{\"output\": \"" + dir.file("out.mp4") +
                         "\", \"aspect\": \"16:9\", \"transition\": \"dissolve\", \"clips\": [" +
                         clip("hdr_chart_sdr.mp4") + ", " + clip("hdr_hlg.mp4") + "]}");
  const auto result = runTool({"render", project});
  ASSERT_EQ(result.status, 0) << result.err;
  // At 16:9 the chart fills 1920 x 1080 and each patch is 7.5 times larger.
  const std::string scale = "scale=256:144:flags=neighbor";
  const auto sdr = chartErrors(decoded(dir.file("out.mp4"), 0.2, scale), Turn::none);
  const auto hdr = chartErrors(decoded(dir.file("out.mp4"), 1.3, scale), Turn::none);
  ASSERT_EQ(sdr.size(), kPatches.size());
  ASSERT_EQ(hdr.size(), kPatches.size());
  for (std::size_t i = 0; i < kPatches.size(); ++i) {
    EXPECT_NEAR(hdr[i].lightness, sdr[i].lightness, 0.03) << describe(kPatches[i], hdr[i]);
    EXPECT_TRUE(withinTolerance(hdr[i])) << describe(kPatches[i], hdr[i]);
  }
}

// What the file's first video stream says about its colour and storage.
std::string hdrTags(const std::string& file) {
  return probeValue(file,
                    "stream=codec_name,profile,codec_tag_string,pix_fmt,color_range,color_space,"
                    "color_transfer,color_primaries",
                    "v:0");
}

std::string rotation(const std::string& file) {
  return probeValue(file, "stream_side_data=rotation", "v:0");
}

std::string masteringDisplay(const std::string& file) {
  const auto types =
      runProgram(onPath("ffprobe"), {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                     "frame_side_data=side_data_type", "-of", "csv=p=0", file})
          .out;
  return types.find("Mastering display") != std::string::npos ? "present" : "absent";
}

// trim and join copy HDR streams bit for bit: every packet as stored, the
// colour tags, the hvc1 sample entry, the orientation and the mastering
// metadata (which travels inside the stream).
TEST(HdrPassthrough, TrimAndJoinKeepTheStreamAsItIs) {
  ScratchDir dir;
  for (const char* name : {"hdr_hlg_turned.mp4", "hdr_pq_mastered_turned.mp4"}) {
    SCOPED_TRACE(name);
    const std::string source = fixture(name);
    const auto packets = videoHashes(source, true);
    ASSERT_FALSE(packets.empty());

    const std::string trimmed = dir.file("trimmed.mp4");
    auto result = runTool({"trim", source, trimmed, "0.4", "0.4"});
    ASSERT_EQ(result.status, 0) << result.err;
    const auto kept = videoHashes(trimmed, true);
    ASSERT_FALSE(kept.empty());
    // A run of the source's packets, from the key frame before the start.
    const auto at = std::search(packets.begin(), packets.end(), kept.begin(), kept.end());
    EXPECT_NE(at, packets.end());

    const std::string joined = dir.file("joined.mp4");
    result = runTool({"join", joined, source, source});
    ASSERT_EQ(result.status, 0) << result.err;
    auto twice = packets;
    twice.insert(twice.end(), packets.begin(), packets.end());
    EXPECT_EQ(videoHashes(joined, true), twice);

    for (const std::string& out : {trimmed, joined}) {
      EXPECT_EQ(hdrTags(out), hdrTags(source));
      EXPECT_EQ(rotation(out), rotation(source));
      EXPECT_EQ(masteringDisplay(out), masteringDisplay(source));
    }
  }
  EXPECT_EQ(masteringDisplay(fixture("hdr_pq_mastered_turned.mp4")), "present");
  EXPECT_EQ(masteringDisplay(fixture("hdr_hlg_turned.mp4")), "absent");
}

// The Dolby Vision configuration record (what makes a player show the
// stream as Dolby Vision rather than its HDR10 base layer) survives a trim
// and a join; a join that mixes it with plain HDR10 keeps none, so the file
// claims nothing that a part of it is not.
TEST(HdrPassthrough, DolbyVisionRecordSurvivesACopy) {
  ScratchDir dir;
  const std::string dolby = fixture("hdr_bright_dv81.mp4");
  const auto profile = [](const std::string& file) {
    return probeValue(file, "stream_side_data=dv_profile,dv_bl_signal_compatibility_id", "v:0");
  };
  ASSERT_EQ(profile(dolby), "8,1");
  const std::string trimmed = dir.file("trimmed.mp4");
  ASSERT_EQ(runTool({"trim", dolby, trimmed, "0.2", "0.5"}).status, 0);
  EXPECT_EQ(profile(trimmed), profile(dolby));
  const std::string joined = dir.file("joined.mp4");
  ASSERT_EQ(runTool({"join", joined, dolby, dolby}).status, 0);
  EXPECT_EQ(profile(joined), profile(dolby));
  const std::string mixed = dir.file("mixed.mp4");
  ASSERT_EQ(runTool({"join", mixed, dolby, fixture("hdr_bright_pq.mp4")}).status, 0);
  EXPECT_EQ(profile(mixed), "");
}

// A phone's spatial (stereo) video keeps the boxes that say how its views
// are laid out, which the MPEG-4 writer does not know: without them a copy
// plays as one flat picture.
TEST(HdrPassthrough, StereoLayoutBoxesSurviveACopy) {
  ScratchDir dir;
  const std::string source = fixture("stereo_boxes.mp4");
  ASSERT_FALSE(boxBytes(source, "vexu").empty());
  const std::string trimmed = dir.file("trimmed.mp4");
  ASSERT_EQ(runTool({"trim", source, trimmed, "0.2", "0.5"}).status, 0);
  const std::string joined = dir.file("joined.mp4");
  ASSERT_EQ(runTool({"join", joined, source, source}).status, 0);
  for (const std::string& out : {trimmed, joined}) {
    for (const char* type : {"vexu", "hfov"}) {
      EXPECT_EQ(boxBytes(out, type), boxBytes(source, type)) << out << " " << type;
    }
  }
}

}  // namespace
}  // namespace corvana::testing
