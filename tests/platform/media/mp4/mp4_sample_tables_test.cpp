#include "platform/media/mp4/mp4_sample_tables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvana::media::mp4 {
namespace {

std::vector<std::uint64_t> words(const Box& box, std::size_t from, int width) {
  std::vector<std::uint64_t> values;
  for (std::size_t at = from; at + static_cast<std::size_t>(width) <= box.payload.size();
       at += static_cast<std::size_t>(width)) {
    values.push_back(readBig(box.payload.data() + at, width));
  }
  return values;
}

const Box& named(const std::vector<Box>& boxes, const char (&type)[5]) {
  for (const auto& box : boxes) {
    if (box.type == fourcc(type)) return box;
  }
  static const Box none;
  ADD_FAILURE() << "no " << type << " box";
  return none;
}

bool has(const std::vector<Box>& boxes, const char (&type)[5]) {
  for (const auto& box : boxes) {
    if (box.type == fourcc(type)) return true;
  }
  return false;
}

TEST(SampleTablesTest, WritesRunsOfTimesOffsetsSizesAndChunks) {
  // An I P B B pattern: two key frames, composition offsets, one longer frame.
  const std::vector<TableSample> samples = {
      {512, 1024, 900, true}, {512, 1536, 300, false}, {512, 0, 100, false},
      {512, 0, 120, false},   {1024, 512, 800, true},
  };
  const std::vector<Chunk> chunks = {{48, 2}, {5000, 2}, {9000, 1}};
  const auto boxes = sampleTableBoxes(samples, chunks);

  EXPECT_EQ(words(named(boxes, "stts"), 4, 4), (std::vector<std::uint64_t>{2, 4, 512, 1, 1024}));
  EXPECT_EQ(words(named(boxes, "stss"), 4, 4), (std::vector<std::uint64_t>{2, 1, 5}));
  EXPECT_EQ(words(named(boxes, "ctts"), 4, 4),
            (std::vector<std::uint64_t>{4, 1, 1024, 1, 1536, 2, 0, 1, 512}));
  // A new stsc entry only where the count of samples per chunk changes.
  EXPECT_EQ(words(named(boxes, "stsc"), 4, 4), (std::vector<std::uint64_t>{2, 1, 2, 1, 3, 1, 1}));
  EXPECT_EQ(words(named(boxes, "stsz"), 4, 4),
            (std::vector<std::uint64_t>{0, 5, 900, 300, 100, 120, 800}));
  EXPECT_EQ(words(named(boxes, "stco"), 4, 4), (std::vector<std::uint64_t>{3, 48, 5000, 9000}));
}

TEST(SampleTablesTest, LeavesOutWhatEverySampleShares) {
  // Audio: every sample a sync sample, no reordering, one size.
  const std::vector<TableSample> samples(4, TableSample{1024, 0, 6, true});
  const auto boxes = sampleTableBoxes(samples, {{100, 4}});
  EXPECT_FALSE(has(boxes, "stss"));
  EXPECT_FALSE(has(boxes, "ctts"));
  EXPECT_EQ(words(named(boxes, "stsz"), 4, 4), (std::vector<std::uint64_t>{6, 4}));
}

TEST(SampleTablesTest, NegativeOffsetsNeedTheSignedVersion) {
  const std::vector<TableSample> samples = {{512, -512, 1, true}, {512, 512, 1, false}};
  const auto boxes = sampleTableBoxes(samples, {{0, 2}});
  const Box& ctts = named(boxes, "ctts");
  EXPECT_EQ(ctts.payload[0], 1);
  EXPECT_EQ(words(ctts, 8, 4), (std::vector<std::uint64_t>{1, 0xfffffe00u, 1, 512}));
}

// A movie box as the muxer describes two tracks, with no sample tables yet.
Box skeleton() {
  const auto track = [] {
    Box stbl = containerBox(fourcc("stbl"), {leafBox(fourcc("stsd"), Bytes(8, 0))});
    return containerBox(
        fourcc("trak"),
        {leafBox(fourcc("tkhd"), Bytes(84, 0)),
         containerBox(fourcc("mdia"), {leafBox(fourcc("mdhd"), Bytes(24, 0)),
                                       containerBox(fourcc("minf"), {std::move(stbl)})})});
  };
  return containerBox(fourcc("moov"), {leafBox(fourcc("mvhd"), Bytes(100, 0)), track(), track()});
}

const Box ftyp = leafBox(fourcc("ftyp"), Bytes(16, 0));

// Chunk offsets and counts of each track, read back from the laid-out head.
struct ReadBack {
  std::vector<Box> top;
  std::vector<std::vector<std::uint64_t>> offsets;
  std::vector<std::uint32_t> offsetTypes;
};

ReadBack readBack(const MovieLayout& layout) {
  ReadBack result;
  // The head ends with the media data box's header, which promises bytes
  // that are not there: parse the file type and movie boxes only.
  const std::size_t ftypSize = static_cast<std::size_t>(readBig(layout.head.data(), 4));
  const std::size_t moovSize = static_cast<std::size_t>(readBig(layout.head.data() + ftypSize, 4));
  EXPECT_TRUE(parseBoxes(layout.head.data(), ftypSize + moovSize, result.top));
  for (auto& trak : result.top.at(1).children) {
    if (trak.type != fourcc("trak")) continue;
    Box* stbl = trak.find({fourcc("mdia"), fourcc("minf"), fourcc("stbl")});
    for (const auto& table : stbl->children) {
      if (table.type == fourcc("stco") || table.type == fourcc("co64")) {
        const int width = table.type == fourcc("co64") ? 8 : 4;
        result.offsets.push_back(words(table, 8, width));
        result.offsetTypes.push_back(table.type);
      }
    }
  }
  return result;
}

TEST(MovieLayoutTest, PutsTheIndexFirstAndPointsEveryChunkAtItsBytes) {
  const std::vector<std::vector<TableSample>> samples = {
      {{512, 0, 10, true}, {512, 0, 20, false}, {512, 0, 30, false}},
      {{1024, 0, 5, true}, {1024, 0, 7, true}},
  };
  // Interleaved as a source lays them out: two video samples, both audio
  // samples, the last video sample.
  const std::vector<SamplePlace> order = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {0, 2}};
  const Result<MovieLayout> laid = layoutMovie(ftyp, skeleton(), samples, order);
  ASSERT_TRUE(laid) << laid.error().message;
  const MovieLayout& layout = *laid;

  const ReadBack back = readBack(layout);
  ASSERT_EQ(back.top.size(), 2u);
  EXPECT_EQ(back.top[0].type, fourcc("ftyp"));
  EXPECT_EQ(back.top[1].type, fourcc("moov"));
  const std::size_t dataStart = layout.head.size();
  EXPECT_EQ(readBig(layout.head.data() + dataStart - 8, 4), 8u + 72u);
  EXPECT_EQ(readBig(layout.head.data() + dataStart - 4, 4), fourcc("mdat"));
  EXPECT_EQ(layout.mediaDataSize, 72u);
  ASSERT_EQ(back.offsets.size(), 2u);
  EXPECT_EQ(back.offsets[0], (std::vector<std::uint64_t>{dataStart, dataStart + 42}));
  EXPECT_EQ(back.offsets[1], (std::vector<std::uint64_t>{dataStart + 30}));
  // The tables follow the sample description in each track.
  const auto& stbl =
      back.top[1].children[1].children[1].children[1].children[0].children;  // trak/mdia/minf/stbl
  EXPECT_EQ(stbl.front().type, fourcc("stsd"));
  EXPECT_EQ(stbl[1].type, fourcc("stts"));
}

TEST(MovieLayoutTest, UsesSixtyFourBitOffsetsAndSizesPastFourGibibytes) {
  constexpr std::uint32_t kHuge = 1536u << 20;  // 1.5 GiB
  const std::vector<std::vector<TableSample>> samples = {
      {{512, 0, kHuge, true}, {512, 0, kHuge, false}},
      {{1024, 0, kHuge, true}, {1024, 0, kHuge, true}},
  };
  const std::vector<SamplePlace> order = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  const Result<MovieLayout> laid = layoutMovie(ftyp, skeleton(), samples, order);
  ASSERT_TRUE(laid) << laid.error().message;
  const MovieLayout& layout = *laid;

  const std::uint64_t total = 4ull * kHuge;
  EXPECT_EQ(layout.mediaDataSize, total);
  // The media data box announces its size in the 16-byte form.
  const std::uint8_t* header = layout.head.data() + layout.head.size() - 16;
  EXPECT_EQ(readBig(header, 4), 1u);
  EXPECT_EQ(readBig(header + 4, 4), fourcc("mdat"));
  EXPECT_EQ(readBig(header + 8, 8), total + 16);

  const ReadBack back = readBack(layout);
  const std::uint64_t dataStart = layout.head.size();
  // The track with a chunk past 4 GiB needs 64-bit offsets; the other
  // track's chunks all fit 32 bits.
  EXPECT_EQ(back.offsetTypes, (std::vector<std::uint32_t>{fourcc("stco"), fourcc("co64")}));
  EXPECT_EQ(back.offsets[0], (std::vector<std::uint64_t>{dataStart, dataStart + 2ull * kHuge}));
  EXPECT_EQ(back.offsets[1],
            (std::vector<std::uint64_t>{dataStart + kHuge, dataStart + 3ull * kHuge}));
  EXPECT_GT(back.offsets[1][1], 0xffffffffu);
}

TEST(MovieLayoutTest, RefusesMediaDataThatDoesNotHoldEverySampleOnce) {
  const std::vector<std::vector<TableSample>> samples = {{{512, 0, 1, true}, {512, 0, 1, true}},
                                                         {{512, 0, 1, true}}};
  for (const auto& order : std::vector<std::vector<SamplePlace>>{
           {{0, 0}, {1, 0}},                  // a sample left out
           {{0, 0}, {0, 1}, {0, 1}, {1, 0}},  // a sample twice
           {{0, 0}, {0, 1}, {1, 0}, {2, 0}},  // no such track
       }) {
    EXPECT_FALSE(layoutMovie(ftyp, skeleton(), samples, order));
  }
}

TEST(HeaderDurationTest, WidensHeadersToTheirSixtyFourBitVersion) {
  // Version 0 fields, counting from the box's version byte: mvhd and mdhd
  // hold times, time scale and duration; tkhd has a track ID and a reserved
  // word before its duration.
  Bytes movie;
  for (std::uint64_t v :
       {0x00000000ull, 0x11111111ull, 0x22222222ull, 600ull, 5ull, 0x33333333ull}) {
    appendBig(movie, 4, v);
  }
  Box mvhd = leafBox(fourcc("mvhd"), movie);
  setHeaderDuration(mvhd, 7);
  EXPECT_EQ(words(mvhd, 0, 4),
            (std::vector<std::uint64_t>{0, 0x11111111, 0x22222222, 600, 7, 0x33333333}));

  // 40 hours at 90 kHz does not fit 32 bits.
  const std::uint64_t hours = 40ull * 3600 * 90000;
  setHeaderDuration(mvhd, hours);
  EXPECT_EQ(mvhd.payload[0], 1);
  EXPECT_EQ(readBig(mvhd.payload.data() + 4, 8), 0x11111111u);
  EXPECT_EQ(readBig(mvhd.payload.data() + 12, 8), 0x22222222u);
  EXPECT_EQ(readBig(mvhd.payload.data() + 20, 4), 600u);
  EXPECT_EQ(readBig(mvhd.payload.data() + 24, 8), hours);
  EXPECT_EQ(readBig(mvhd.payload.data() + 32, 4), 0x33333333u);

  Bytes track;
  for (std::uint64_t v : {0x00000003ull, 1ull, 2ull, 9ull, 0ull, 5ull, 0x44444444ull}) {
    appendBig(track, 4, v);
  }
  Box tkhd = leafBox(fourcc("tkhd"), track);
  setHeaderDuration(tkhd, hours);
  EXPECT_EQ(tkhd.payload[0], 1);
  EXPECT_EQ(tkhd.payload[3], 3);                        // flags kept
  EXPECT_EQ(readBig(tkhd.payload.data() + 20, 4), 9u);  // track ID
  EXPECT_EQ(readBig(tkhd.payload.data() + 28, 8), hours);
  EXPECT_EQ(readBig(tkhd.payload.data() + 36, 4), 0x44444444u);
}

}  // namespace
}  // namespace corvana::media::mp4
