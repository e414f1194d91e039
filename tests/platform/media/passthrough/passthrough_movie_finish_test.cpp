#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "platform/media/mp4/mp4_movie_finish.h"
#include "support/run_tool.h"

namespace corvana::media {
namespace {

std::string big(std::uint64_t value, int bytes) {
  std::string out(static_cast<std::size_t>(bytes), '\0');
  for (int i = bytes - 1; i >= 0; --i, value >>= 8)
    out[static_cast<std::size_t>(i)] = static_cast<char>(value & 0xff);
  return out;
}

std::uint64_t readBig(const std::string& s, std::size_t offset, int bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < bytes; ++i)
    value = (value << 8) | static_cast<unsigned char>(s[offset + static_cast<std::size_t>(i)]);
  return value;
}

std::string box(const std::string& type, const std::string& payload) {
  return big(payload.size() + 8, 4) + type + payload;
}

// Version 0 full boxes with just the fields the finishing step reads.
std::string header(const std::string& type, std::uint32_t timescale, std::uint32_t duration) {
  return box(type, big(0, 4) + big(0, 8) + big(timescale, 4) + big(duration, 4));
}

std::string trackHeader(std::uint32_t duration) {
  return box("tkhd", big(0, 4) + big(0, 8) + big(1, 4) + big(0, 4) + big(duration, 4));
}

std::string track(const std::string& edits, std::uint32_t mediaDuration, std::uint32_t offset,
                  std::uint32_t mediaTimescale = 48000) {
  const std::string stco = box("stco", big(0, 4) + big(1, 4) + big(offset, 4));
  return box("trak", trackHeader(5000) + edits +
                         box("mdia", header("mdhd", mediaTimescale, mediaDuration) +
                                         box("minf", box("stbl", stco))));
}

// One media edit of `length` movie ticks from `mediaTime`.
std::string edit(std::uint32_t length, std::uint32_t mediaTime) {
  return box("edts", box("elst", big(0, 4) + big(1, 4) + big(length, 4) + big(mediaTime, 4) +
                                     big(0x10000, 4)));
}

// The payload of the `n`-th box of `type` directly inside `parent`.
std::string child(const std::string& parent, const std::string& type, int n = 0) {
  std::size_t offset = 0;
  while (offset + 8 <= parent.size()) {
    const auto size = static_cast<std::size_t>(readBig(parent, offset, 4));
    if (parent.compare(offset + 4, 4, type) == 0 && n-- == 0)
      return parent.substr(offset + 8, size - 8);
    if (size < 8) break;
    offset += size;
  }
  return {};
}

std::uint64_t mediaLength(const std::string& trak) {
  return readBig(child(child(trak, "mdia"), "mdhd"), 16, 4);
}

std::string typeAt(const std::string& file, std::size_t offset) {
  return file.substr(offset + 4, 4);
}

TEST(FinishMovieTest, PutsTheIndexFirstEndsTracksAndMovesChunkOffsets) {
  testing::ScratchDir dir;
  const std::string ftyp = box("ftyp", "isom" + big(0, 4) + "isom");
  const std::string media = "0123456789abcdefghij";
  const std::string mdat = box("mdat", media);
  const std::uint32_t firstChunk = static_cast<std::uint32_t>(ftyp.size() + 8 + 10);
  // Track 1 starts at time 0 and has no edit list; track 2 opens with an
  // empty edit, and its chunk offset is near the 32-bit limit.
  const std::string emptyThenMedia =
      box("edts", box("elst", big(0, 4) + big(2, 4) + big(1000, 4) + big(0xffffffff, 4) +
                                  big(0x10000, 4) + big(4000, 4) + big(0, 4) + big(0x10000, 4)));
  const std::string moov =
      box("moov", header("mvhd", 1000, 5000) + track("", 5 * 48000, firstChunk) +
                      track(emptyThenMedia, 4 * 48000, 0xfffffff0u));
  testing::writeFile(dir.file("movie.mp4"), ftyp + mdat + moov);

  const int fd = open(dir.file("movie.mp4").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  MovieFinish finish;
  finish.trackEnds = {MediaTime::fromSeconds(4), MediaTime::fromSeconds(3)};
  finish.userData = {{"\xa9mak", "Corvana"}};
  const Status finished = finishMovie(fd, finish);
  ASSERT_TRUE(finished) << finished.error().message;
  close(fd);

  const std::string file = testing::readFile(dir.file("movie.mp4"));
  EXPECT_EQ(typeAt(file, 0), "ftyp");
  ASSERT_EQ(typeAt(file, ftyp.size()), "moov");
  const std::size_t moovSize = static_cast<std::size_t>(readBig(file, ftyp.size(), 4));
  EXPECT_EQ(typeAt(file, ftyp.size() + moovSize), "mdat");
  EXPECT_EQ(file.size(), ftyp.size() + moovSize + mdat.size());

  const std::string index = child(file, "moov");
  EXPECT_EQ(readBig(child(index, "mvhd"), 16, 4), 4000u);
  // Track 1 gained an edit list that ends it at 4 s.
  const std::string first = child(index, "trak", 0);
  EXPECT_EQ(readBig(child(first, "tkhd"), 20, 4), 4000u);
  const std::string firstEdits = child(child(first, "edts"), "elst");
  ASSERT_EQ(firstEdits.size(), 20u);
  EXPECT_EQ(readBig(firstEdits, 8, 4), 4000u);
  EXPECT_EQ(readBig(firstEdits, 12, 4), 0u);
  // Each media header states no more than its edit list shows: readers
  // take it for the track's length from where the edits start it.
  EXPECT_EQ(readBig(child(child(first, "mdia"), "mdhd"), 16, 4), 4u * 48000);
  // Its chunk offset still points at the same media bytes.
  const std::string firstOffsets =
      child(child(child(child(first, "mdia"), "minf"), "stbl"), "stco");
  EXPECT_EQ(file.substr(readBig(firstOffsets, 8, 4), 10), "abcdefghij");

  // Track 2 keeps its empty edit; its media edit is shortened so it ends at 3 s.
  const std::string second = child(index, "trak", 1);
  EXPECT_EQ(readBig(child(second, "tkhd"), 20, 4), 3000u);
  const std::string secondEdits = child(child(second, "edts"), "elst");
  EXPECT_EQ(readBig(secondEdits, 8, 4), 1000u);
  EXPECT_EQ(readBig(secondEdits, 20, 4), 2000u);
  EXPECT_EQ(readBig(child(child(second, "mdia"), "mdhd"), 16, 4), 2u * 48000);
  // Its offset no longer fits 32 bits, so the table was widened.
  const std::string secondTable = child(child(child(second, "mdia"), "minf"), "stbl");
  EXPECT_EQ(child(secondTable, "stco"), "");
  EXPECT_EQ(readBig(child(secondTable, "co64"), 8, 8), 0xfffffff0u + moovSize);

  const std::string make = child(child(index, "udta"), "\xa9mak");
  EXPECT_EQ(make.substr(4), "Corvana");
}

// The muxer's media length is its own sum of sample durations (FFmpeg 9.0),
// which a longer last sample or a short last sound frame puts off from what
// the packets present; the finish states the presented length the tool
// measured, within what the edit list shows, whether or not the track is
// cut to a wanted end.
TEST(FinishMovieTest, StatesThePresentedMediaLengthWithinTheEdits) {
  struct Case {
    const char* name;
    std::uint32_t muxer;      // the muxer's media length
    std::uint64_t presented;  // the tool's (0: none known)
    MediaTime end;
    std::uint64_t stated;
  };
  const Case cases[] = {
      {"a last sample longer than it is shown", 48320, 48000, MediaTime::invalid(), 48000},
      {"a short last sound frame", 47990, 48000, MediaTime::invalid(), 48000},
      {"more presented than the edit shows", 48000, 50000, MediaTime::invalid(), 48000},
      {"a track cut to a wanted end", 48320, 48000, MediaTime::make(1, 2), 24000},
      {"no presented length known", 48320, 0, MediaTime::invalid(), 48000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScratchDir dir;
    const std::string ftyp = box("ftyp", "isom" + big(0, 4) + "isom");
    const std::string mdat = box("mdat", "0123456789");
    const std::string moov =
        box("moov", header("mvhd", 1000, 1000) +
                        track(edit(1000, 0), c.muxer, static_cast<std::uint32_t>(ftyp.size() + 8)));
    testing::writeFile(dir.file("movie.mp4"), ftyp + mdat + moov);
    const int fd = open(dir.file("movie.mp4").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    MovieFinish finish;
    finish.trackEnds = {c.end};
    finish.mediaLengths = {c.presented};
    const Status finished = finishMovie(fd, finish);
    close(fd);
    ASSERT_TRUE(finished) << finished.error().message;
    const std::string index = child(testing::readFile(dir.file("movie.mp4")), "moov");
    EXPECT_EQ(mediaLength(child(index, "trak")), c.stated);
  }
}

// A render's movie, index first: its media headers take the lengths the
// packets present (the video's head start in decode order is not media it
// shows; the sound's priming is, as the edit starts after it), in place,
// and no other byte of the file changes.
TEST(FinishMovieTest, StatesMediaLengthsInPlaceWhereverTheIndexLies) {
  testing::ScratchDir dir;
  const std::string ftyp = box("ftyp", "isom" + big(0, 4) + "isom");
  const std::string moov =
      box("moov", header("mvhd", 1000, 1000) + track(edit(1000, 4880), 90280, 0, 90000) +
                      track(edit(1000, 1024), 49024, 0, 48000));
  const std::string before = ftyp + moov + box("mdat", "0123456789");
  testing::writeFile(dir.file("movie.mp4"), before);
  const int fd = open(dir.file("movie.mp4").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  const Status stated = stateMediaLengths(fd, {90000, 49024});
  close(fd);
  ASSERT_TRUE(stated) << stated.error().message;

  const std::string after = testing::readFile(dir.file("movie.mp4"));
  ASSERT_EQ(after.size(), before.size());
  const std::string index = child(after, "moov");
  EXPECT_EQ(mediaLength(child(index, "trak", 0)), 90000u);
  EXPECT_EQ(mediaLength(child(index, "trak", 1)), 49024u);
  std::size_t changed = 0;
  for (std::size_t i = 0; i < after.size(); ++i) changed += after[i] != before[i];
  EXPECT_LE(changed, 4u);  // the video's media length alone
}

// The presented span counts from the first packet in decode order to the
// latest end, and leaves out packets without bytes, which the muxer drops.
TEST(FinishMovieTest, MeasuresThePresentedSpanOfThePackets) {
  PresentedLength video;
  video.add(0, -2, 1, 100);  // a key frame, two ticks of head start
  video.add(3, -1, 1, 10);
  video.add(1, 0, 1, 10);
  video.add(2, 1, 1, 10);
  video.add(9, 2, 5, 0);  // nothing to store
  EXPECT_EQ(video.length(), 4u);
  PresentedLength sound;
  sound.add(-1024, -1024, 1024, 6);  // priming
  sound.add(0, 0, 1000, 6);
  EXPECT_EQ(sound.length(), 2024u);
  EXPECT_EQ(PresentedLength().length(), 0u);
}

}  // namespace
}  // namespace corvana::media
