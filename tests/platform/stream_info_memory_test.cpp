// A file opened again in the same process is not read and decoded from its
// start again: what the first handle learned is handed on. A later handle
// must read exactly what a handle that learned it all itself reads.
#include "platform/media/stream_info_memory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_tool.h"

namespace corvana::media {
namespace {

std::string describe(AVFormatContext* input) {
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
            std::to_string(packet->dts) + " " + std::to_string(packet->duration) + " " +
            std::to_string(packet->size) + " " + std::to_string(packet->flags) + "\n";
    av_packet_unref(packet.get());
  }
  return text;
}

AVFormatContext* openedOnly(const std::string& path) {
  AVFormatContext* raw = nullptr;
  return avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0 ? nullptr : raw;
}

// What a handle reads that learned everything by itself.
std::string learnedAlone(const std::string& path) {
  ff::Input input(openedOnly(path));
  if (!input) return "cannot open";
  avformat_find_stream_info(input.get(), nullptr);
  return describe(input.get());
}

TEST(StreamInfoMemoryTest, LaterHandlesReadWhatTheFirstLearned) {
  // Files whose packets' times depend on more than the results (raw streams,
  // Matroska's guessed decode times) are read again by every handle.
  const struct {
    const char* name;
    bool handedOn;
  } files[] = {{"mpegts.ts", true},     {"mpegts-late.ts", true}, {"mpeg4-part2.mp4", true},
               {"matroska.mkv", false}, {"webm.webm", false},     {"adts.aac", false},
               {"noxing.mp3", false},   {"raw.h264", false}};
  for (const auto& file : files) {
    SCOPED_TRACE(file.name);
    const std::string path = testing::fixture(std::string("corpus/") + file.name);
    const std::string expected = learnedAlone(path);
    for (int handle = 0; handle < 2; ++handle) {
      std::string error;
      ff::Input input = ff::openInput(path, error);
      ASSERT_TRUE(input) << error;
      EXPECT_EQ(describe(input.get()), expected) << "handle " << handle;
    }
    ff::Input fresh(openedOnly(path));
    ASSERT_TRUE(fresh);
    EXPECT_EQ(ff::recallStreamInfo(fresh.get(), path), file.handedOn);
  }
}

}  // namespace
}  // namespace corvana::media
