/*
 * Checks how a `Result` travels through two chained functions: `made` yields a value, an
 * `unsupported` error or end of stream by the sign of its input, and `doubled` passes failures on.
 */
#include "platform/base/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace corvana {
namespace {

Result<std::unique_ptr<int>> made(int value) {
  if (value < 0) return Error{ErrorKind::unsupported, "negative: " + std::to_string(value)};
  if (value == 0) return endOfStream();
  return std::make_unique<int>(value);
}

// Hands on whatever `made` failed with, and only then.
Result<int> doubled(int value) {
  // Without the early return on failure, the next line would dereference a pointer that was never
  // made.
  CORVANA_TRY(made_value, made(value));
  return *made_value * 2;
}

TEST(ResultTest, CarriesAValueOrAnErrorOfAKind) {
  const Result<int> two = doubled(1);
  ASSERT_TRUE(two.ok());
  EXPECT_EQ(two.value(), 2);

  const Result<int> refused = doubled(-3);
  ASSERT_FALSE(refused.ok());
  EXPECT_FALSE(refused.atEnd());
  EXPECT_EQ(refused.error().kind, ErrorKind::unsupported);
  EXPECT_EQ(refused.error().message, "negative: -3");

  const Result<int> ended = doubled(0);
  EXPECT_TRUE(ended.atEnd());
  EXPECT_EQ(ended.error().message, "");
}

}  // namespace
}  // namespace corvana
