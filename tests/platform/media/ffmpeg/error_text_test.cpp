#include <gtest/gtest.h>

#include <cerrno>

#include "platform/media/ffmpeg/ffmpeg.h"

namespace corvana::media::ff {
namespace {

// A decoder's -1 is its data it cannot read, never a permission; every other
// code keeps the library's own sentence.
TEST(DecodeErrorText, ADecodersMinusOneReadsAsInvalidData) {
  EXPECT_EQ(decodeErrorText(-1), errorText(AVERROR_INVALIDDATA));
  EXPECT_EQ(decodeErrorText(AVERROR(ENOMEM)), errorText(AVERROR(ENOMEM)));
  EXPECT_EQ(errorText(AVERROR(EPERM)), "Operation not permitted");
}

}  // namespace
}  // namespace corvana::media::ff
