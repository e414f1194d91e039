#include "platform/media/passthrough/mpeg4_vop.h"

namespace corvana::media {
namespace {

// Reads bits most significant first; reads past the end give zeros and
// mark the reader exhausted.
class Bits {
 public:
  Bits(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint32_t read(int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
      const std::size_t byte = at_ / 8;
      int bit = 0;
      if (byte < size_) {
        bit = (data_[byte] >> (7 - at_ % 8)) & 1;
      } else {
        exhausted_ = true;
      }
      value = (value << 1) | static_cast<std::uint32_t>(bit);
      ++at_;
    }
    return value;
  }
  bool exhausted() const { return exhausted_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
  bool exhausted_ = false;
};

// The position just after the first start code 00 00 01 xx whose code
// satisfies `wanted`, or `size` when there is none.
template <class Wanted>
std::size_t afterStartCode(const std::uint8_t* data, std::size_t size, Wanted wanted) {
  for (std::size_t i = 0; i + 4 <= size; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && wanted(data[i + 3])) return i + 4;
  }
  return size;
}

}  // namespace

Mpeg4Vops::Mpeg4Vops(const AVCodecParameters& parameters) {
  if (parameters.extradata != nullptr && parameters.extradata_size > 0) {
    learnLayer(parameters.extradata, static_cast<std::size_t>(parameters.extradata_size));
  }
}

void Mpeg4Vops::learnLayer(const std::uint8_t* data, std::size_t size) {
  const std::size_t at =
      afterStartCode(data, size, [](std::uint8_t c) { return (c & 0xf0) == 0x20; });
  if (at >= size) return;
  Bits bits(data + at, size - at);
  bits.read(1);  // random_accessible_vol
  bits.read(8);  // video_object_type_indication
  int version = 1;
  if (bits.read(1)) {  // is_object_layer_identifier
    version = static_cast<int>(bits.read(4));
    bits.read(3);  // priority
  }
  if (bits.read(4) == 0xf) bits.read(16);  // aspect_ratio_info, extended
  if (bits.read(1)) {                      // vol_control_parameters
    bits.read(3);                          // chroma_format, low_delay
    if (bits.read(1)) bits.read(79);       // vbv_parameters
  }
  const std::uint32_t shape = bits.read(2);
  if (shape == 3 && version != 1) bits.read(4);  // shape extension
  bits.read(1);                                  // marker
  const std::uint32_t resolution = bits.read(16);
  if (bits.exhausted() || resolution == 0) return;
  int count = 1;
  while ((1u << count) < resolution) ++count;
  timeBits_ = count;
}

bool Mpeg4Vops::notCoded(const AVPacket& packet) {
  if (packet.data == nullptr || packet.size <= 0) return false;
  const auto size = static_cast<std::size_t>(packet.size);
  if (!timeBits_) learnLayer(packet.data, size);
  if (!timeBits_) return false;
  const std::size_t at =
      afterStartCode(packet.data, size, [](std::uint8_t c) { return c == 0xb6; });
  if (at >= size) return false;
  Bits bits(packet.data + at, size - at);
  bits.read(2);  // vop_coding_type
  for (int seconds = 0; bits.read(1) != 0; ++seconds) {
    if (seconds > 60 || bits.exhausted()) return false;  // modulo_time_base
  }
  bits.read(1);  // marker
  bits.read(*timeBits_);
  bits.read(1);  // marker
  const bool coded = bits.read(1) != 0;
  if (bits.exhausted() || coded) return false;
  // A packed picture would follow; this one stands alone.
  return afterStartCode(packet.data + at, size - at, [](std::uint8_t c) { return c == 0xb6; }) >=
         size - at;
}

}  // namespace corvana::media
