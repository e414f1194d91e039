// A file opened again in the same process is not read and decoded from its
// start again: what the first handle learned is handed on. A later handle
// must read exactly what a handle that learned it all itself reads.
#include "platform/media/ffmpeg/stream_info_memory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_tool.h"

namespace corvana::media {
namespace {

// The file's and streams' description, then every packet; decode times left
// out when asked, for handles whose user works them out itself.
std::string describe(AVFormatContext* input, bool decodeTimes = true) {
  std::string text = "start " + std::to_string(input->start_time) + " length " +
                     std::to_string(input->duration) + "\n";
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVStream* s = input->streams[i];
    const AVCodecParameters* p = s->codecpar;
    text += "stream " + std::to_string(i) + " " + avcodec_get_name(p->codec_id) + " " +
            std::to_string(p->width) + "x" + std::to_string(p->height) + " format " +
            std::to_string(p->format) + " rate " + std::to_string(p->sample_rate) + " delay " +
            std::to_string(p->video_delay) + " extradata " + std::to_string(p->extradata_size) +
            " start " + std::to_string(s->start_time) + " length " + std::to_string(s->duration) +
            " fps " + std::to_string(s->avg_frame_rate.num) + "/" +
            std::to_string(s->avg_frame_rate.den) + "\n";
  }
  ff::Packet packet(av_packet_alloc());
  while (av_read_frame(input, packet.get()) >= 0) {
    text += std::to_string(packet->stream_index) + " " + std::to_string(packet->pts) + " " +
            (decodeTimes ? std::to_string(packet->dts) : "") + " " +
            std::to_string(packet->duration) + " " + std::to_string(packet->size) + " " +
            std::to_string(packet->flags) + "\n";
    av_packet_unref(packet.get());
  }
  return text;
}

AVFormatContext* openedOnly(const std::string& path) {
  AVFormatContext* raw = nullptr;
  return avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0 ? nullptr : raw;
}

// What a handle reads that learned everything by itself.
std::string learnedAlone(const std::string& path, bool decodeTimes = true) {
  ff::Input input(openedOnly(path));
  if (!input) return "cannot open";
  avformat_find_stream_info(input.get(), nullptr);
  return describe(input.get(), decodeTimes);
}

TEST(StreamInfoMemoryTest, LaterHandlesReadWhatTheFirstLearned) {
  // Raw streams get their packets' times from more than the results, and
  // Matroska its guessed decode times: they are read again by every handle,
  // except, for Matroska, one that copies packets and works decode times out
  // itself.
  const struct {
    const char* name;
    bool handedOn;
    bool handedOnForCopying;
  } files[] = {{"mpegts.ts", true, true},       {"mpegts-late.ts", true, true},
               {"mpeg4-part2.mp4", true, true}, {"matroska.mkv", false, true},
               {"webm.webm", false, true},      {"adts.aac", false, false},
               {"noxing.mp3", false, false},    {"raw.h264", false, false}};
  for (const auto& file : files) {
    SCOPED_TRACE(file.name);
    const std::string path = testing::fixture(std::string("corpus/") + file.name);
    const std::string expected = learnedAlone(path);
    for (int handle = 0; handle < 2; ++handle) {
      const auto input = ff::openInput(path);
      ASSERT_TRUE(input) << input.error().message;
      EXPECT_EQ(describe(input->get()), expected) << "handle " << handle;
      const auto copying = ff::openInput(path, ff::InputUse::copyingPackets);
      ASSERT_TRUE(copying) << copying.error().message;
      EXPECT_EQ(describe(copying->get(), false), learnedAlone(path, false)) << "handle " << handle;
    }
    for (const auto use : {ff::InputUse::any, ff::InputUse::copyingPackets}) {
      ff::Input fresh(openedOnly(path));
      ASSERT_TRUE(fresh);
      EXPECT_EQ(ff::recallStreamInfo(fresh.get(), path, use),
                use == ff::InputUse::any ? file.handedOn : file.handedOnForCopying);
    }
  }
}

}  // namespace
}  // namespace corvana::media
