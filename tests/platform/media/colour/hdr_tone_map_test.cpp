#include "platform/media/colour/hdr_tone_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace corvana::media {
namespace {

// Signals of HLG and PQ for light relative to reference white, grey.
double hlgSignalOfGrey(double relative) {
  // Display light to scene light through the OOTF's inverse (1000 cd/m^2,
  // gamma 1.2), then the OETF.
  const double scene = std::pow(relative * kReferenceWhiteNits / 1000, 1 / 1.2);
  return scene <= 1.0 / 12 ? std::sqrt(3 * scene)
                           : 0.17883277 * std::log(12 * scene - 0.28466892) + 0.55991073;
}

double grey(const HdrSignal& s, double signal) {
  return toneMapToBt709(s, {signal, signal, signal})[0];
}

TEST(HdrToneMap, ReferenceWhiteIsNearSdrWhiteAndMidTonesAreKept) {
  const HdrSignal hlg{HdrTransfer::hlg};
  // 18 % grey of SDR (display light 0.18 ^ ... ) stays where SDR has it.
  EXPECT_NEAR(grey(hlg, hlgSignalOfGrey(0.2)), std::pow(0.2, 1 / 2.4), 1e-3);
  EXPECT_NEAR(grey(hlg, 0.75), 0.96, 0.02);  // reference white, just under the roll-off's end
  EXPECT_NEAR(grey(hlg, 1.0), 1.0, 1e-6);    // the peak lands on white
}

TEST(HdrToneMap, HighlightsRollOffSmoothlyUpToThePeak) {
  for (const HdrSignal s : {HdrSignal{HdrTransfer::hlg}, HdrSignal{HdrTransfer::pq},
                            HdrSignal{HdrTransfer::pq, SourcePrimaries::bt2020, 4000}}) {
    double last = -1;
    for (int i = 0; i <= 200; ++i) {
      const double v = grey(s, i / 200.0);
      EXPECT_GE(v, last);
      last = v;
    }
  }
  // A brighter master keeps its highlights apart longer: the same 1000
  // cd/m^2 signal is darker when the master reaches 4000.
  const double pq1000 = 0.7518;  // PQ signal of 1000 cd/m^2
  EXPECT_NEAR(grey(HdrSignal{HdrTransfer::pq}, pq1000), 1.0, 1e-3);
  EXPECT_LT(grey(HdrSignal{HdrTransfer::pq, SourcePrimaries::bt2020, 4000}, pq1000), 0.998);
}

// Oklab hue of linear BT.709 light, in degrees.
double hueOfLight(const std::array<double, 3>& v) {
  const double l = std::cbrt(0.4122214708 * v[0] + 0.5363325363 * v[1] + 0.0514459929 * v[2]);
  const double m = std::cbrt(0.2119034982 * v[0] + 0.6806995451 * v[1] + 0.1073969566 * v[2]);
  const double s = std::cbrt(0.0883024619 * v[0] + 0.2817188376 * v[1] + 0.6299787005 * v[2]);
  return std::atan2(0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s,
                    1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s) *
         180 / M_PI;
}

// Oklab hue of gamma-2.4 BT.709 R'G'B', in degrees.
double hueOf(const std::array<double, 3>& rgb) {
  return hueOfLight({std::pow(rgb[0], 2.4), std::pow(rgb[1], 2.4), std::pow(rgb[2], 2.4)});
}

TEST(HdrToneMap, ColoursOutsideBt709KeepTheirHue) {
  // Pure BT.2020 primaries at a mid level: far outside BT.709. Their hue
  // after the mapping is the hue of the same light before it, which is the
  // hue of the primary's (unclipped) BT.709 coordinates.
  const HdrSignal pq{HdrTransfer::pq};
  const auto green = toneMapToBt709(pq, {0, 0.55, 0});
  const auto red = toneMapToBt709(pq, {0.55, 0, 0});
  EXPECT_NEAR(hueOf(green), hueOfLight({-0.5876, 1.1329, -0.1006}), 2);
  EXPECT_NEAR(hueOf(red), hueOfLight({1.6605, -0.1246, -0.0182}), 2);
  for (double v : green) EXPECT_TRUE(v >= 0 && v <= 1);
}

// Oklab chroma of gamma-2.4 BT.709 R'G'B'.
double chromaOf(const std::array<double, 3>& rgb) {
  const double l =
      std::cbrt(0.4122214708 * std::pow(rgb[0], 2.4) + 0.5363325363 * std::pow(rgb[1], 2.4) +
                0.0514459929 * std::pow(rgb[2], 2.4));
  const double m =
      std::cbrt(0.2119034982 * std::pow(rgb[0], 2.4) + 0.6806995451 * std::pow(rgb[1], 2.4) +
                0.1073969566 * std::pow(rgb[2], 2.4));
  const double s =
      std::cbrt(0.0883024619 * std::pow(rgb[0], 2.4) + 0.2817188376 * std::pow(rgb[1], 2.4) +
                0.6299787005 * std::pow(rgb[2], 2.4));
  return std::hypot(1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
                    0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s);
}

// Signals of light in the source's primaries (each channel 0..1 of the
// brightest the signal holds): HLG's OETF of scene light, PQ's inverse EOTF
// of 1000 cd/m^2 times the light.
double hlgOf(double scene) {
  return scene <= 1.0 / 12 ? std::sqrt(3 * scene)
                           : 0.17883277 * std::log(12 * scene - 0.28466892) + 0.55991073;
}

double pqOf(double relative) {
  constexpr double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128;
  constexpr double c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32, c3 = 2392.0 / 4096 * 32;
  const double y = std::pow(relative * 1000 / 10000, m1);
  return std::pow((c1 + c2 * y) / (1 + c3 * y), m2);
}

TEST(HdrToneMap, BrightSaturatedColoursKeepHueAndChromaAndChangeSmoothly) {
  // Orange, yellow and green lights of one chromaticity each, from a
  // quarter of the signal's brightest up to it: above reference white they
  // must stay coloured (a bleached colour has almost no chroma left), keep
  // their hue, and move smoothly, with no jump where the mapping changes
  // its course.
  struct Case {
    HdrSignal signal;
    double (*encode)(double);
  };
  for (const Case& c :
       {Case{HdrSignal{HdrTransfer::hlg}, hlgOf}, Case{HdrSignal{HdrTransfer::pq}, pqOf}}) {
    const ToneMapper mapper(c.signal);
    for (const std::array<double, 3> colour :
         {std::array<double, 3>{1, 0.3, 0.02}, {1, 0.8, 0.02}, {0.15, 1, 0.05}}) {
      SCOPED_TRACE(::testing::Message() << static_cast<int>(c.signal.transfer) << ": " << colour[0]
                                        << " " << colour[1] << " " << colour[2]);
      std::array<double, 3> last{};
      double hue = 0, chroma = 0;
      for (int i = 0; i <= 100; ++i) {
        const double level = 0.25 + 0.75 * i / 100;
        const auto out = mapper({c.encode(colour[0] * level), c.encode(colour[1] * level),
                                 c.encode(colour[2] * level)});
        if (i == 0) {
          hue = hueOf(out);
          chroma = chromaOf(out);
        } else {
          for (int k = 0; k < 3; ++k) EXPECT_LT(std::abs(out[k] - last[k]), 0.03) << level;
        }
        EXPECT_NEAR(std::remainder(hueOf(out) - hue, 360), 0, 3) << level;
        EXPECT_GT(chromaOf(out), 0.7 * chroma) << level;
        last = out;
      }
    }
  }
}

TEST(HdrToneMap, TableFollowsTheExactMapping) {
  for (const HdrSignal s : {HdrSignal{HdrTransfer::hlg}, HdrSignal{HdrTransfer::pq}}) {
    ToneMapTable::Output output{{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}}, {0, 0, 0}};
    const ToneMapTable table(s, output);
    const ToneMapper mapper(s);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(0, 1);
    double sum = 0;
    std::vector<double> errors;
    const int samples = 20000;
    for (int i = 0; i < samples; ++i) {
      const std::array<double, 3> in{unit(random), unit(random), unit(random)};
      const auto exact = mapper(in);
      float got[3];
      table.lookup<3>(static_cast<float>(in[0]), static_cast<float>(in[1]),
                      static_cast<float>(in[2]), got);
      double e = 0;
      for (int k = 0; k < 3; ++k) e = std::max(e, std::abs(got[k] - 255 * exact[k]));
      errors.push_back(e);
      sum += e;
    }
    // In 8-bit levels over the whole BT.2020 cube. The largest errors sit
    // on very bright, very saturated greens and cyans, where BT.709 holds
    // little chroma at their lightness and the exact mapping bends sharply;
    // the table smooths those bends.
    std::sort(errors.begin(), errors.end());
    EXPECT_LT(sum / samples, 1.5) << static_cast<int>(s.transfer);
    RecordProperty("mean", std::to_string(sum / samples));
    RecordProperty("p95", std::to_string(errors[samples * 95 / 100]));
    EXPECT_LT(errors[samples * 95 / 100], 6) << static_cast<int>(s.transfer);
  }
}

}  // namespace
}  // namespace corvana::media
