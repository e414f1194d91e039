// What the render's readers take from a failed open: only a stream that no
// decoder takes is `unsupported` (its clip is then drawn blank or silent),
// while a file that cannot be read, or has lost the track, ends the render.
#include "platform/render_engine/decode/stream_decoder.h"

#include <gtest/gtest.h>

#include <string>

#include "support/run_tool.h"

namespace corvana::media::engine {
namespace {

using corvana::testing::fixture;

TEST(StreamDecoder, OnlyAStreamNoDecoderTakesIsUnsupported) {
  const std::string missing = fixture("no-such-clip.mp4");
  struct Case {
    std::string path;
    int stream;
    ErrorKind kind;
    std::string message;  // empty: not compared
  } cases[] = {
      // Headers that no decoder accepts: no channels, no usable rate.
      {fixture("hostile/zero-channels.m4a"), 0, ErrorKind::unsupported, ""},
      {fixture("hostile/absurd-rate.m4a"), 0, ErrorKind::unsupported, ""},
      {missing, 0, ErrorKind::cannotOpen, "cannot read " + missing + ": No such file or directory"},
      {fixture("engine_red.mp4"), 3, ErrorKind::damaged,
       "cannot read " + fixture("engine_red.mp4") + ": the track is missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    StreamDecoder decoder;
    const Status opened = decoder.open(c.path, c.stream);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().kind, c.kind) << opened.error().message;
    if (!c.message.empty()) {
      EXPECT_EQ(opened.error().message, c.message);
    }
  }
}

}  // namespace
}  // namespace corvana::media::engine
