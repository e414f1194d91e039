#include "platform/media/passthrough/decode_times.h"

#include <gtest/gtest.h>

#include <vector>

namespace corvana::media {
namespace {

struct DecodeTimesCase {
  const char* name;
  std::vector<std::int64_t> pts;  // in decode order
  std::vector<std::int64_t> expected;
};

void PrintTo(const DecodeTimesCase& c, std::ostream* os) {
  *os << c.name;
}

std::vector<std::int64_t> rebuild(const std::vector<std::int64_t>& pts) {
  DecodeTimes times;
  std::vector<std::int64_t> dts;
  const auto drain = [&] {
    while (ff::Packet p = times.pop()) dts.push_back(p->dts);
  };
  for (const std::int64_t t : pts) {
    ff::Packet packet(av_packet_alloc());
    packet->pts = t;
    times.push(std::move(packet));
    drain();
  }
  times.finish();
  drain();
  return dts;
}

class DecodeTimesTest : public ::testing::TestWithParam<DecodeTimesCase> {};

TEST_P(DecodeTimesTest, DecodeInOrderAndNeverAfterShowing) {
  const auto& c = GetParam();
  const auto dts = rebuild(c.pts);
  EXPECT_EQ(dts, c.expected);
  for (std::size_t i = 0; i < dts.size(); ++i) {
    EXPECT_LE(dts[i], c.pts[i]) << "packet " << i;
    if (i > 0) {
      EXPECT_LT(dts[i - 1], dts[i]) << "packet " << i;
    }
  }
}

std::vector<std::int64_t> longPyramid() {
  // I P B B repeated well past the look-ahead, as x264 writes with B-frames
  // and Matroska stores at 1 ms (frames 33 or 34 ms apart).
  std::vector<std::int64_t> pts = {0};
  for (int gop = 0; gop < 20; ++gop) {
    const std::int64_t base = gop * 100;
    pts.insert(pts.end(), {base + 100, base + 33, base + 67});
  }
  return pts;
}

std::vector<std::int64_t> longPyramidDts() {
  std::vector<std::int64_t> dts;
  // The i-th packet decodes at the i-th presentation time, moved back by
  // the most any frame is shown before its turn (67 ms in third place,
  // where the first B-frame at 33 ms stands: 34 ms).
  std::vector<std::int64_t> shown = {0};
  for (int gop = 0; gop < 20; ++gop) {
    const std::int64_t base = gop * 100;
    shown.insert(shown.end(), {base + 33, base + 67, base + 100});
  }
  for (const std::int64_t t : shown) dts.push_back(t - 34);
  return dts;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeTimesTest,
    ::testing::Values(DecodeTimesCase{"NoReordering", {0, 40, 80, 120}, {0, 40, 80, 120}},
                      DecodeTimesCase{"OneBFrame", {0, 80, 40, 160, 120}, {-40, 0, 40, 80, 120}},
                      DecodeTimesCase{"TwoBFramesShortStream", {0, 3, 1, 2}, {-1, 0, 1, 2}},
                      DecodeTimesCase{"LongerThanTheLookahead", longPyramid(), longPyramidDts()},
                      DecodeTimesCase{"StartsLate", {1400, 1480, 1440}, {1360, 1400, 1440}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvana::media
