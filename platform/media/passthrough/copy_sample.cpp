/*
 * Wraps a demuxed packet or an index entry as one kind of sample, whose indexed bytes stay in the
 * source file until toPacket reads them through the index, which must still exist then.
 */
#include "platform/media/passthrough/copy_sample.h"

#include <algorithm>

#include "platform/media/mp4/mp4_source_index.h"

namespace corvana::media {

// Members are initialized in the order they are declared; bytes comes last, so the packet is still
// there when its times are read.
CopySample::CopySample(ff::Packet packet)
    : pts(packet->pts),
      dts(packet->dts),
      duration(packet->duration),
      flags(packet->flags),
      bytes(std::move(packet)) {}

CopySample::CopySample(const Mp4SourceIndex& index, const IndexedSample& sample, const void* origin)
    : pts(sample.pts),
      dts(sample.dts),
      duration(sample.duration),
      flags(sample.flags),
      bytes(IndexedBytes{&index, sample.pos, sample.size, origin}) {}

std::uint32_t CopySample::size() const {
  if (const auto* place = std::get_if<IndexedBytes>(&bytes)) return place->size;
  const ff::Packet& packet = std::get<ff::Packet>(bytes);
  return static_cast<std::uint32_t>(std::max(packet->size, 0));
}

Result<ff::Packet> toPacket(CopySample sample) {
  ff::Packet packet;
  if (const auto* place = std::get_if<IndexedBytes>(&sample.bytes)) {
    CORVANA_TRY(read, place->index->readPacket(place->pos, place->size));
    packet = std::move(read);
  } else {
    packet = std::move(std::get<ff::Packet>(sample.bytes));
  }
  // The sample's own times replace the packet's, as they may have changed since it was wrapped.
  packet->pts = sample.pts;
  packet->dts = sample.dts;
  packet->duration = sample.duration;
  packet->flags = sample.flags;
  packet->stream_index = 0;
  av_packet_free_side_data(packet.get());
  return packet;
}

}  // namespace corvana::media
