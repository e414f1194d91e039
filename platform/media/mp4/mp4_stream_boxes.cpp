#include "platform/media/mp4/mp4_stream_boxes.h"

#include <algorithm>

#include "platform/media/ffmpeg/ffmpeg_output.h"

namespace corvana::media::mp4 {

bool describedFromFirstPacket(AVCodecID codec) {
  return codec == AV_CODEC_ID_AC3 || codec == AV_CODEC_ID_EAC3 || codec == AV_CODEC_ID_TRUEHD;
}

bool opensWithMajorSync(const AVPacket& packet) {
  return packet.size >= 8 && packet.data[4] == 0xF8 && packet.data[5] == 0x72 &&
         packet.data[6] == 0x6F && (packet.data[7] == 0xBA || packet.data[7] == 0xBB);
}

namespace {

// The length of the first E-AC-3 frame of a packet, from its header; 0 when
// the packet does not start with one. A sample may hold several frames, and
// the muxer takes a packet for one frame when it reads the set-up.
int firstEac3FrameSize(const AVPacket& packet) {
  if (packet.size < 6 || packet.data[0] != 0x0b || packet.data[1] != 0x77) return 0;
  const int bitstreamID = packet.data[5] >> 3;
  if (bitstreamID <= 10) return 0;  // AC-3 proper: one frame per sample
  return ((((packet.data[2] & 7) << 8) | packet.data[3]) + 1) * 2;
}

// Has the muxer write its movie box, with the first packets it needs.
int writeDescription(AVFormatContext* output, const std::vector<const AVPacket*>& firstPackets) {
  const bool primed = std::any_of(firstPackets.begin(), firstPackets.end(),
                                  [](const AVPacket* p) { return p != nullptr; });
  // Asked for an empty movie box, the muxer writes its whole description of
  // the streams with the header, before any sample; told to delay it, it
  // writes it when the first fragment is flushed, after the packets that
  // some descriptions are made from.
  ff::Dictionary options =
      ff::makeOptions({{"movflags", primed ? "empty_moov+delay_moov" : "empty_moov"}});
  int rc = ff::withOptions(
      options, [&](AVDictionary** entries) { return avformat_write_header(output, entries); });
  if (rc < 0 || !primed) return rc;
  for (std::size_t i = 0; i < firstPackets.size() && i < output->nb_streams; ++i) {
    if (firstPackets[i] == nullptr) continue;
    ff::Packet packet(av_packet_clone(firstPackets[i]));
    if (!packet) return AVERROR(ENOMEM);
    const int frame = firstEac3FrameSize(*packet);
    if (frame > 0 && frame < packet->size) packet->size = frame;
    packet->stream_index = static_cast<int>(i);
    packet->pts = packet->dts = 0;
    rc = av_write_frame(output, packet.get());
    if (rc < 0) return rc;
  }
  return av_write_frame(output, nullptr);
}

}  // namespace

Result<StreamBoxes> describeStreams(AVFormatContext* output,
                                    const std::vector<const AVPacket*>& firstPackets) {
  ff::DynamicBuffer buffer = ff::openDynamicBuffer();
  if (!buffer) return outOfMemory();
  output->pb = buffer.get();
  output->flags |= AVFMT_FLAG_CUSTOM_IO;
  const int rc = writeDescription(output, firstPackets);
  const Bytes bytes = ff::takeDynamicBuffer(std::move(buffer));
  output->pb = nullptr;
  if (rc < 0) {
    return Error{rc == AVERROR(ENOMEM) ? ErrorKind::outOfMemory : ErrorKind::unsupported,
                 ff::errorText(rc)};
  }

  std::vector<Box> top;
  Box* moov = nullptr;
  if (parseBoxes(bytes.data(), bytes.size(), top)) {
    for (auto& box : top) {
      if (box.type == fourcc("moov")) moov = &box;
    }
  }
  if (moov == nullptr) return Error{ErrorKind::unsupported, "the muxer wrote no movie description"};
  StreamBoxes boxes;
  bool header = false;
  for (auto& box : moov->children) {
    if (box.type == fourcc("mvhd")) {
      boxes.movieHeader = std::move(box);
      header = true;
    } else if (box.type == fourcc("udta")) {
      boxes.userData = std::move(box);
    } else if (box.type == fourcc("trak")) {
      Box* stbl = box.find({fourcc("mdia"), fourcc("minf"), fourcc("stbl")});
      if (stbl == nullptr || stbl->child(fourcc("stsd")) == nullptr) {
        return Error{ErrorKind::unsupported,
                     "the muxer wrote a track without a sample description"};
      }
      // Sample tables and edits are the caller's to write.
      std::erase_if(stbl->children, [](const Box& b) { return b.type != fourcc("stsd"); });
      std::erase_if(box.children, [](const Box& b) { return b.type == fourcc("edts"); });
      boxes.tracks.push_back(std::move(box));
    }
  }
  if (!header || boxes.tracks.size() != output->nb_streams) {
    return Error{ErrorKind::unsupported, "the muxer's movie description is incomplete"};
  }
  for (unsigned i = 0; i < output->nb_streams; ++i) {
    boxes.timeBases.push_back(output->streams[i]->time_base);
  }
  return boxes;
}

}  // namespace corvana::media::mp4
