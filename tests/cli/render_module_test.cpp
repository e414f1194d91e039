// The render module returns its outcome to the binary, whose front end alone
// prints it and ends the process.
#include <gtest/gtest.h>

#include <string>

#include "support/run_tool.h"

namespace corvana::testing {
namespace {

TEST(RenderModule, NeverEndsTheProcessItself) {
  const std::string binary = CORVANA_CLIP_BINARY;
  const std::string module = binary.substr(0, binary.rfind('/')) + "/corvana-render.so";
  const auto symbols = runProgram("/usr/bin/nm", {"-D", "--undefined-only", module});
  ASSERT_EQ(symbols.status, 0) << symbols.err;
  ASSERT_NE(symbols.out.find("U "), std::string::npos);
  for (const char* ending : {"U exit@", "U _exit@", "U _Exit@", "U quick_exit@"}) {
    EXPECT_EQ(symbols.out.find(ending), std::string::npos) << ending;
  }
}

}  // namespace
}  // namespace corvana::testing
