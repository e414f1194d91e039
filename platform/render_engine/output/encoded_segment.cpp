/*
 * Packets are split into a table of times, flags and sizes and one unbroken run of bytes.
 * Appending comes first; moving the bytes to disk ends it, while the table stays in memory. Replay
 * then rebuilds a packet per table entry from whichever place holds the bytes.
 */
#include "platform/render_engine/output/encoded_segment.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace corvana::media::engine {
namespace {

// Reads `errno`, so call it straight after the failing call.
Error spillFailed(const char* what) {
  return {ErrorKind::writeFailed,
          std::string("cannot ") + what +
              " the temporary file of encoded pictures: " + std::strerror(errno)};
}

}  // namespace

Status EncodedSegment::append(const AVPacket& packet) {
  if (spilled_) return Error{ErrorKind::writeFailed, "a picture came after its segment was stored"};
  const auto size = static_cast<std::size_t>(packet.size);
  // The offset is taken before the bytes go in: pictures of 500 and 300 bytes get offsets 0 and
  // 500.
  pictures_.push_back({packet.pts, packet.dts, packet.duration, packet.flags, bytes_.size(), size});
  bytes_.insert(bytes_.end(), packet.data, packet.data + size);
  return done();
}

Status EncodedSegment::spill() {
  if (spilled_ || bytes_.empty()) return done();
  spilled_.reset(std::tmpfile());
  if (!spilled_) return spillFailed("create");
  if (std::fwrite(bytes_.data(), 1, bytes_.size(), spilled_.get()) != bytes_.size() ||
      std::fflush(spilled_.get()) != 0) {
    return spillFailed("write");
  }
  // Swapping with an empty vector gives the memory back; `clear()` would keep the capacity that
  // `bytesInMemory` counts.
  std::vector<std::uint8_t>().swap(bytes_);
  return done();
}

Status EncodedSegment::replay(const PacketSink& sink) {
  if (spilled_ && std::fseek(spilled_.get(), 0, SEEK_SET) != 0) return spillFailed("read");
  ff::Packet packet = ff::makePacket();
  if (!packet) return outOfMemory();
  for (const Picture& picture : pictures_) {
    if (av_new_packet(packet.get(), static_cast<int>(picture.size)) < 0) return outOfMemory();
    if (spilled_) {
      // No seek per picture: the file holds them back to back in table order.
      if (std::fread(packet->data, 1, picture.size, spilled_.get()) != picture.size) {
        av_packet_unref(packet.get());
        return spillFailed("read");
      }
    } else {
      std::memcpy(packet->data, bytes_.data() + picture.offset, picture.size);
    }
    // Set after `av_new_packet`, which resets these fields.
    packet->pts = picture.pts;
    packet->dts = picture.dts;
    packet->duration = picture.duration;
    packet->flags = picture.flags;
    const Status written = sink(*packet);
    av_packet_unref(packet.get());
    CORVANA_CHECK(written);
  }
  return done();
}

}  // namespace corvana::media::engine
