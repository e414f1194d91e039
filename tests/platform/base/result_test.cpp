#include "platform/base/result.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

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

// What a step throws comes back as an error of the kind it stands for:
// memory (and a thread that could not start for want of it) as out of
// memory, anything else as the tool's own fault, never as a failed write.
TEST(ResultTest, ExceptionsBecomeErrorsOfTheirKind) {
  struct Case {
    std::function<void()> thrower;
    ErrorKind kind;
    std::string message;
  };
  const std::vector<Case> cases = {
      {[] { throw std::bad_alloc(); }, ErrorKind::outOfMemory, "making: out of memory"},
      {[] { std::vector<int>().reserve(std::vector<int>().max_size() + 1); },
       ErrorKind::outOfMemory, "making: out of memory"},
      {[] { throw std::system_error(EAGAIN, std::generic_category(), "thread"); },
       ErrorKind::outOfMemory, "making: out of memory"},
      {[] { throw std::system_error(ENOMEM, std::system_category(), "mutex"); },
       ErrorKind::outOfMemory, "making: out of memory"},
      {[] { throw std::system_error(EPERM, std::generic_category(), "lock"); }, ErrorKind::internal,
       "making: internal error: lock: Operation not permitted"},
      {[] { throw std::out_of_range("index 3"); }, ErrorKind::internal,
       "making: internal error: index 3"},
      {[] { throw 7; }, ErrorKind::internal, "making: internal error: an unknown exception"},
  };
  for (const Case& c : cases) {
    const Result<int> made = resultCatching(
        [&]() -> Result<int> {
          c.thrower();
          return 1;
        },
        "making: ");
    ASSERT_FALSE(made.ok()) << c.message;
    EXPECT_EQ(made.error().kind, c.kind) << c.message;
    EXPECT_EQ(made.error().message, c.message);
  }
  // A body that returns hands its own outcome on, error or value.
  EXPECT_EQ(statusCatching([] {
              return Status(Error{ErrorKind::damaged, "cut"});
            })
                .error()
                .kind,
            ErrorKind::damaged);
  EXPECT_EQ(resultCatching([] { return Result<int>(2); }).value(), 2);
}

}  // namespace
}  // namespace corvana
