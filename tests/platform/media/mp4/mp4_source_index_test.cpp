#include "platform/media/mp4/mp4_source_index.h"

#include <gtest/gtest.h>

#include "support/run_tool.h"

namespace corvana::media {
namespace {

std::vector<int> audioAndVideo(const AVFormatContext& input) {
  std::vector<int> streams;
  for (unsigned i = 0; i < input.nb_streams; ++i) {
    const AVMediaType type = input.streams[i]->codecpar->codec_type;
    if (type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_VIDEO)
      streams.push_back(static_cast<int>(i));
  }
  return streams;
}

Result<std::unique_ptr<Mp4SourceIndex>> indexOf(const std::string& path) {
  const auto input = ff::openInput(path);
  if (!input) return input.error();
  return Mp4SourceIndex::build(path, input->get(), audioAndVideo(**input));
}

// The index must describe exactly the packets the demuxer reads, bytes and
// all: the copy from the index and the copy packet by packet are then the
// same movie.
class SourceIndexTest : public ::testing::TestWithParam<const char*> {};

TEST_P(SourceIndexTest, DescribesEveryPacketTheDemuxerReads) {
  const std::string path = testing::fixture(GetParam());
  const auto built = indexOf(path);
  ASSERT_TRUE(built) << built.error().message;
  const Mp4SourceIndex* index = built->get();

  const auto input = ff::openInput(path);
  ASSERT_TRUE(input) << input.error().message;
  std::map<int, std::size_t> next;
  for (int stream : audioAndVideo(**input)) next[stream] = 0;
  ff::Packet packet(av_packet_alloc());
  while (av_read_frame(input->get(), packet.get()) >= 0) {
    const auto found = next.find(packet->stream_index);
    if (found != next.end()) {
      const auto& samples = index->samples(packet->stream_index);
      ASSERT_LT(found->second, samples.size()) << "stream " << packet->stream_index;
      const IndexedSample& s = samples[found->second++];
      const auto where = "stream " + std::to_string(packet->stream_index) + " packet " +
                         std::to_string(found->second - 1);
      EXPECT_EQ(s.pos, packet->pos) << where;
      EXPECT_EQ(s.size, static_cast<std::uint32_t>(packet->size)) << where;
      EXPECT_EQ(s.pts, packet->pts) << where;
      EXPECT_EQ(s.dts, packet->dts) << where;
      EXPECT_EQ(s.duration, packet->duration) << where;
      EXPECT_EQ(s.flags, packet->flags & (AV_PKT_FLAG_KEY | AV_PKT_FLAG_DISCARD)) << where;
      const auto bytes = index->readPacket(s.pos, s.size);
      ASSERT_TRUE(bytes) << where << ": " << bytes.error().message;
      EXPECT_EQ(std::string(reinterpret_cast<const char*>((*bytes)->data), (*bytes)->size),
                std::string(reinterpret_cast<const char*>(packet->data), packet->size))
          << where;
    }
    av_packet_unref(packet.get());
  }
  for (const auto& [stream, count] : next) {
    EXPECT_EQ(count, index->samples(stream).size()) << "stream " << stream;
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, SourceIndexTest,
                         // B-frames with composition offsets; a cut whose edit list hides frames
                         // before the start and marks them to discard; another time scale; a
                         // QuickTime file with two sound tracks and a timecode track; sound only.
                         ::testing::Values("mp4_source.mp4", "mp4_cut.mp4", "second-90k.mp4",
                                           "camera.mov", "audio.m4a", "portrait.mp4"),
                         [](const auto& info) {
                           std::string name = info.param;
                           for (auto& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// A fragmented file's samples are listed by its movie fragments: the index
// reads them all, whatever the demuxer read while opening (all fragments,
// or only the first when a segment index says where the others are). The
// samples are the packets the demuxer reads, timed by their stored
// durations where the demuxer's packets leave the first out.
// A variable-rate stream with B-frames: the demuxer gives its packets a
// guessed frame duration (FFmpeg 5.1) or the first one's stored duration
// for all (9.0, as the index took it); each sample lasts what it is stored
// with, the last one a single 1/60-s frame.
TEST(SourceIndexTest, TimesAReorderedStreamsSamplesByTheirStoredDurations) {
  const auto built = indexOf(testing::fixture("corpus/vfr.mp4"));
  ASSERT_TRUE(built) << built.error().message;
  const auto input = ff::openInput(testing::fixture("corpus/vfr.mp4"));
  ASSERT_TRUE(input) << input.error().message;
  const int video = av_find_best_stream(input->get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  ASSERT_GE(video, 0);
  ASSERT_EQ((*input)->streams[video]->time_base.den, 600);
  const auto& samples = (*built)->samples(video);
  ASSERT_GT(samples.size(), 2u);
  bool uneven = false;
  for (std::size_t i = 0; i + 1 < samples.size(); ++i) {
    EXPECT_EQ(samples[i].duration, samples[i + 1].dts - samples[i].dts) << "sample " << i;
    uneven = uneven || samples[i].duration != samples.front().duration;
  }
  EXPECT_TRUE(uneven);
  EXPECT_EQ(samples.back().duration, 10);
}

TEST(SourceIndexTest, ListsTheSamplesOfEveryMovieFragment) {
  for (const char* file : {"frag_av.mp4", "frag_audio.mp4", "frag_sidx.mp4", "frag_uuid.mp4",
                           "frag_listed_first.mp4", "mp4_fragmented.mp4"}) {
    const std::string path = testing::fixture(file);
    const auto built = indexOf(path);
    ASSERT_TRUE(built) << file << ": " << built.error().message;
    const auto input = ff::openInput(path);
    ASSERT_TRUE(input) << input.error().message;
    std::map<int, std::size_t> next;
    for (int stream : audioAndVideo(**input)) next[stream] = 0;
    ff::Packet packet(av_packet_alloc());
    while (av_read_frame(input->get(), packet.get()) >= 0) {
      const auto& samples = (*built)->samples(packet->stream_index);
      std::size_t& i = next[packet->stream_index];
      ASSERT_LT(i, samples.size()) << file;
      const IndexedSample& s = samples[i++];
      const auto where = std::string(file) + " stream " + std::to_string(packet->stream_index) +
                         " packet " + std::to_string(i - 1);
      EXPECT_EQ(s.pos, packet->pos) << where;
      EXPECT_EQ(s.size, static_cast<std::uint32_t>(packet->size)) << where;
      EXPECT_EQ(s.pts, packet->pts) << where;
      EXPECT_EQ(s.dts, packet->dts) << where;
      EXPECT_EQ(s.flags, packet->flags & AV_PKT_FLAG_KEY) << where;
      if (i < samples.size()) {
        EXPECT_EQ(s.duration, samples[i].dts - s.dts) << where;
      }
      EXPECT_GT(s.duration, 0) << where;
      av_packet_unref(packet.get());
    }
    for (const auto& [stream, count] : next) {
      EXPECT_EQ(count, (*built)->samples(stream).size()) << file << " stream " << stream;
    }
  }
}

TEST(SourceIndexTest, LeavesFilesWithoutAFullIndexToThePacketPath) {
  struct Case {
    const char* file;
    const char* why;
  };
  for (const Case& c :
       {Case{"raw.h264", "not an MPEG-4 or QuickTime file"},
        Case{"frame_colour_vp9.webm", "not an MPEG-4 or QuickTime file"},
        Case{"frame_truncated.mp4", "the file is damaged or incomplete"},
        Case{"frag_overlong_run.mp4", "a sample run lists more samples than it holds"}}) {
    const auto index = indexOf(testing::fixture(c.file));
    ASSERT_FALSE(index) << c.file;
    EXPECT_EQ(index.error().message, c.why) << c.file;
  }
}

}  // namespace
}  // namespace corvana::media
