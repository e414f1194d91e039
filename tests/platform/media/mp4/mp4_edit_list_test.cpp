#include "platform/media/mp4/mp4_edit_list.h"

#include <gtest/gtest.h>

namespace corvana::media::mp4 {
namespace {

constexpr std::int64_t kTicks = 15360;  // per second, as libx264 output is timed
constexpr std::int64_t kFrame = 512;    // 1/30 s

struct EditCase {
  const char* name;
  TrackTimeline track;
  double end;  // seconds
  std::vector<EditEntry> expected;
};

void PrintTo(const EditCase& c, std::ostream* os) {
  *os << c.name;
}

class EditListTest : public ::testing::TestWithParam<EditCase> {};

TEST_P(EditListTest, PresentsTheTrackFromZeroToItsEnd) {
  const auto& c = GetParam();
  EXPECT_EQ(editList(c.track, MediaTime::fromSeconds(c.end), 1000), c.expected);
}

// GCC 12 at -O3 takes these brace-initialised cases' vectors for uninitialised
// (a false positive inside libstdc++'s inlined destructor).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
INSTANTIATE_TEST_SUITE_P(
    Cases, EditListTest,
    ::testing::Values(
        // A copy that opens with half a second of frames before its start
        // (and two frames of reorder delay): they are skipped, and the frames
        // kept past the end as references are cut off.
        EditCase{"preRollAndReferencesPastTheEnd",
                 {kTicks, -kTicks / 2 - 2 * kFrame, -kTicks / 2, 2 * kTicks, {}},
                 1.2,
                 {{1200, kTicks / 2 + 2 * kFrame}}},
        // Media from time 0: nothing to skip.
        EditCase{"fromTimeZero", {kTicks, 0, 0, 3 * kTicks, {}}, 3, {{3000, 0}}},
        // Sound that begins a second in (the first input had none) waits in
        // an empty edit.
        EditCase{"startsLater", {48000, 48000, 48000, 3 * 48000, {}}, 3, {{1000, -1}, {2000, 0}}},
        // A track is never presented past its samples.
        EditCase{"endBeyondTheSamples", {kTicks, 0, 0, kTicks, {}}, 2, {{1000, 0}}},
        // A second piece that opens with half a second of frames before its
        // start: the media runs half a second ahead from the seam on.
        EditCase{"seamWithHiddenFrames",
                 {kTicks, -2 * kFrame, 0, 2 * kTicks + kTicks / 2, {{kTicks, kTicks / 2}}},
                 2,
                 {{1000, 2 * kFrame}, {1000, kTicks + kTicks / 2 + 2 * kFrame}}},
        // The same when the track itself starts with that piece later on.
        EditCase{"laterFirstPieceWithHiddenFrames",
                 {kTicks, kTicks - 2 * kFrame, kTicks, 3 * kTicks, {{kTicks, kTicks / 2}}},
                 2.5,
                 {{1000, -1}, {1500, kTicks / 2 + 2 * kFrame}}}),
    [](const auto& info) { return std::string(info.param.name); });
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace
}  // namespace corvana::media::mp4
