// One demuxer per file, read by several stream readers at their own places
// and paces: each reader must get exactly the packets a demuxer of its own
// gives after the same seek, and the file must not be opened again for it.
#include "platform/media/ffmpeg/shared_input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_tool.h"

namespace corvana::media {
namespace {

// A packet as a reader sees it: where and when, its size, flags and bytes.
std::string describe(const AVPacket& packet) {
  std::uint32_t sum = 0;
  for (int i = 0; i < packet.size; ++i) sum = sum * 31 + packet.data[i];
  return std::to_string(packet.pos) + " " + std::to_string(packet.dts) + " " +
         std::to_string(packet.pts) + " " + std::to_string(packet.duration) + " " +
         std::to_string(packet.size) + " " + std::to_string(packet.flags) + " " +
         std::to_string(sum);
}

struct Plan {
  int stream;
  std::optional<std::int64_t> seek;  // in the stream's ticks; none: from the beginning
};

// What a demuxer of its own reads of the plan's stream.
std::vector<std::string> alone(const std::string& path, const Plan& plan) {
  auto input = ff::openInput(path);
  if (!input) return {"cannot open"};
  if (plan.seek) av_seek_frame(input->get(), plan.stream, *plan.seek, AVSEEK_FLAG_BACKWARD);
  std::vector<std::string> packets;
  ff::Packet packet(av_packet_alloc());
  while (av_read_frame(input->get(), packet.get()) >= 0) {
    if (packet->stream_index == plan.stream) packets.push_back(describe(*packet));
    av_packet_unref(packet.get());
  }
  return packets;
}

using Turn = std::function<std::size_t(std::size_t step, const std::vector<bool>& ended)>;

// Reads every plan from one shared demuxer, `turn` choosing whose turn it is.
std::vector<std::vector<std::string>> together(ff::SharedInput& input,
                                               const std::vector<Plan>& plans, const Turn& turn) {
  std::vector<std::unique_ptr<ff::SharedInput::StreamReader>> readers;
  for (const Plan& plan : plans) {
    readers.push_back(input.readStream(plan.stream));
    if (plan.seek) readers.back()->seek(*plan.seek, AVSEEK_FLAG_BACKWARD);
  }
  std::vector<std::vector<std::string>> packets(plans.size());
  std::vector<bool> ended(plans.size(), false);
  ff::Packet packet(av_packet_alloc());
  for (std::size_t step = 0; std::find(ended.begin(), ended.end(), false) != ended.end(); ++step) {
    const std::size_t who = turn(step, ended);
    if (readers[who]->read(packet.get()) < 0) {
      ended[who] = true;
      continue;
    }
    packets[who].push_back(describe(*packet));
    av_packet_unref(packet.get());
  }
  return packets;
}

// The first reader from `from` on that has not ended.
std::size_t nextOpen(std::size_t from, const std::vector<bool>& ended) {
  for (std::size_t i = 0; i < ended.size(); ++i) {
    const std::size_t who = (from + i) % ended.size();
    if (!ended[who]) return who;
  }
  return 0;
}

TEST(SharedInputTest, ReadersAtTheirOwnPlacesGetWhatTheirOwnDemuxersWould) {
  const char* files[] = {"corpus/matroska.mkv",
                         "corpus/mpegts.ts",
                         "timestamps/h264-mp3.avi",
                         "corpus/webm.webm",
                         "gop.mp4",
                         "corpus/adts.aac",
                         "sound/flac.mka",
                         "stream_program.mpg",
                         "mp4_fragmented.mp4"};
  // In turn; the first reader far ahead of the others; the last one.
  const std::vector<std::pair<const char*, Turn>> paces = {
      {"in turn", [](std::size_t step, const auto& ended) { return nextOpen(step, ended); }},
      {"first ahead", [](std::size_t, const auto& ended) { return nextOpen(0, ended); }},
      {"last ahead",
       [](std::size_t, const auto& ended) { return nextOpen(ended.size() - 1, ended); }}};
  for (const char* name : files) {
    const std::string path = testing::fixture(name);
    auto opened = ff::SharedInput::open(path);
    ASSERT_TRUE(opened) << name << ": " << opened.error().message;
    ff::SharedInput& input = **opened;
    const AVFormatContext* context = input.context();
    // Every stream from the beginning, and again from the middle (as a
    // file joined twice starts over while its first use reads on).
    std::vector<Plan> plans;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
      const AVStream* stream = context->streams[i];
      const std::int64_t half = context->duration > 0 ? context->duration / 2 : AV_TIME_BASE / 2;
      const std::int64_t middle = av_rescale_q(half, AV_TIME_BASE_Q, stream->time_base) +
                                  (stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0);
      plans.push_back({static_cast<int>(i), std::nullopt});
      plans.push_back({static_cast<int>(i), middle});
    }
    // Matroska stores no decode times: the demuxer guesses them from the
    // presentation times it has read, and newer releases guess the first
    // ones after a seek differently by what was read before it. The copy
    // never uses them (it rebuilds decode times itself), so the readers are
    // held to what the file states.
    const bool guessedDecodeTimes = ff::storesPresentationTimesOnly(context);
    const auto stated = [&](std::vector<std::vector<std::string>> packets) {
      if (!guessedDecodeTimes) return packets;
      for (auto& stream : packets) {
        for (auto& packet : stream) {
          // "pos dts pts ...": the decode time left out.
          std::istringstream fields(packet);
          std::string pos, dts, rest;
          fields >> pos >> dts;
          std::getline(fields, rest);
          packet = pos + " -" + rest;
        }
      }
      return packets;
    };
    std::vector<std::vector<std::string>> expected;
    for (const Plan& plan : plans) expected.push_back(alone(path, plan));
    expected = stated(std::move(expected));
    for (const auto& [pace, turn] : paces) {
      SCOPED_TRACE(std::string(name) + ", " + pace);
      const auto got = stated(together(input, plans, turn));
      for (std::size_t i = 0; i < plans.size(); ++i) {
        EXPECT_EQ(got[i], expected[i]) << "stream " << plans[i].stream
                                       << (plans[i].seek ? " from the middle" : " from the start");
      }
    }
    // Going back to the beginning found the first packets again by seeking.
    EXPECT_EQ(input.opens(), 1) << name;
  }
}

TEST(SharedInputTest, ParametersStayAsOpeningFoundThem) {
  // Reading a raw stream to its end changes the demuxer's idea of its bit
  // rate; what the file was opened with is what describes it.
  auto opened = ff::SharedInput::open(testing::fixture("corpus/adts.aac"));
  ASSERT_TRUE(opened);
  ff::SharedInput& input = **opened;
  const std::int64_t before = input.parameters(0).bit_rate;
  ff::Packet packet(av_packet_alloc());
  while (input.readFromStart(packet.get()) >= 0) av_packet_unref(packet.get());
  input.endReadingFromStart();
  EXPECT_GT(before, 0);
  EXPECT_EQ(input.parameters(0).bit_rate, before);
}

// Reading from the beginning after a reader has moved the demuxer opens the
// file again. Whoever holds the header's context or its streams (the
// MPEG-4 index is built from it while it reads) must still find them there,
// and the reading must start at the file's first packet.
TEST(SharedInputTest, TheHeaderOutlivesOpeningTheFileAgain) {
  for (const char* name : {"gop.mp4", "mp4_fragmented.mp4", "corpus/matroska.mkv"}) {
    SCOPED_TRACE(name);
    const std::string path = testing::fixture(name);
    auto opened = ff::SharedInput::open(path);
    ASSERT_TRUE(opened) << opened.error().message;
    ff::SharedInput& input = **opened;
    const AVFormatContext* header = input.context();
    const AVStream* firstStream = header->streams[0];
    ff::Packet packet(av_packet_alloc());
    {
      auto reader = input.readStream(0);
      ASSERT_GE(reader->read(packet.get()), 0);
      av_packet_unref(packet.get());
    }
    std::vector<std::string> again;
    while (input.readFromStart(packet.get()) >= 0) {
      again.push_back(describe(*packet));
      av_packet_unref(packet.get());
    }
    input.endReadingFromStart();
    EXPECT_EQ(input.opens(), 2);
    EXPECT_EQ(input.context(), header);
    EXPECT_EQ(header->streams[0], firstStream);
    EXPECT_EQ(firstStream->index, 0);
    ASSERT_NE(header->pb, nullptr);
    EXPECT_GT(avio_size(header->pb), 0);

    auto fresh = ff::openInput(path);
    ASSERT_TRUE(fresh);
    std::vector<std::string> expected;
    while (av_read_frame(fresh->get(), packet.get()) >= 0) {
      expected.push_back(describe(*packet));
      av_packet_unref(packet.get());
    }
    EXPECT_EQ(again, expected);
  }
}

}  // namespace
}  // namespace corvana::media
