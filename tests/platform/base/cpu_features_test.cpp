#include "platform/base/cpu_features.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/media/colour/avx2_kernels.h"

namespace corvana::base {
namespace {

TEST(CpuFeatures, AMaskTurnsTheWideLoopsOffAndBackOn) {
  const unsigned before = cpuFeatures();
  setCpuFeatureMask(0);
  EXPECT_EQ(cpuFeatures(), 0u);
  EXPECT_FALSE(media::hasAvx2());
  setCpuFeatureMask(~0u);
  EXPECT_EQ(cpuFeatures(), detectedCpuFeatures());
  setCpuFeatureMask(before);
}

// The plain-loop run of the suite says it wants the plain loops; this
// catches a preload that did not take.
TEST(CpuFeatures, ThePlainRunUsesThePlainLoops) {
  const char* expected = std::getenv("CORVANA_TEST_PLAIN_CPU");
  if (expected == nullptr || std::string(expected) != "1") GTEST_SKIP() << "not the plain run";
  EXPECT_EQ(cpuFeatures(), 0u);
}

}  // namespace
}  // namespace corvana::base
