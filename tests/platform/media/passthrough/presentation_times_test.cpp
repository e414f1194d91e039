#include "platform/media/passthrough/presentation_times.h"

#include <gtest/gtest.h>

#include <vector>

namespace corvana::media {
namespace {

constexpr std::int64_t kNone = AV_NOPTS_VALUE;

// Packets timed by frame number in decode order, as AVI stores them, with
// the demuxer's presentation times (B-frames only); the times they get.
std::vector<std::int64_t> presentationTimes(const std::vector<std::int64_t>& given) {
  PresentationTimes times;
  std::vector<std::int64_t> pts;
  const auto drain = [&] {
    while (ff::Packet p = times.pop()) pts.push_back(p->pts);
  };
  for (std::size_t i = 0; i < given.size(); ++i) {
    ff::Packet packet(av_packet_alloc());
    packet->dts = static_cast<std::int64_t>(i);
    packet->pts = given[i];
    packet->duration = 1;
    times.push(std::move(packet));
    drain();
  }
  times.finish();
  drain();
  return pts;
}

TEST(PresentationTimes, ReferenceFramesAreShownWhenTheNextOneIsDecoded) {
  // I P B B P B B P: each reference frame waits for the next; the last one
  // is shown after the last packet.
  EXPECT_EQ(presentationTimes({kNone, kNone, 2, 3, kNone, 5, 6, kNone}),
            (std::vector<std::int64_t>{1, 4, 2, 3, 7, 5, 6, 8}));
  // Without B-frames the demuxer times every frame itself.
  EXPECT_EQ(presentationTimes({0, 1, 2}), (std::vector<std::int64_t>{0, 1, 2}));
  // Reference frames one after another, as after a run of B-frames ends.
  EXPECT_EQ(presentationTimes({kNone, kNone, 2, kNone, kNone}),
            (std::vector<std::int64_t>{1, 3, 2, 4, 5}));
}

}  // namespace
}  // namespace corvana::media
