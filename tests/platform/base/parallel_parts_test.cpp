#include "platform/base/parallel_parts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <stdexcept>

namespace corvana::media {
namespace {

TEST(ParallelParts, EveryPartRunsOnce) {
  std::atomic<int> seen{0};
  base::runInParts(4, [&](int part, int parts) {
    EXPECT_EQ(parts, 4);
    seen.fetch_or(1 << part);
  });
  EXPECT_EQ(seen.load(), 0b1111);
}

// A part that throws, on the calling thread or on a helper, reaches the
// caller as its exception once every other part has finished, instead of
// ending the process.
TEST(ParallelParts, AThrowingPartReachesTheCallerAfterEveryPartEnds) {
  for (const int thrower : {0, 1, 3}) {
    SCOPED_TRACE(thrower);
    std::atomic<int> finished{0};
    EXPECT_THROW(base::runInParts(4,
                                  [&](int part, int) {
                                    if (part == thrower) throw std::bad_alloc();
                                    finished.fetch_add(1);
                                  }),
                 std::bad_alloc);
    EXPECT_EQ(finished.load(), 3);
  }
}

}  // namespace
}  // namespace corvana::media
