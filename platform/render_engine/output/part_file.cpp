/*
 * Stores one render part's encoded pictures in a file and hands them back later, refusing a file
 * whose contents do not add up. On disk come the magic, the header's length, the header, a 'P'
 * record per packet and an 'E' trailer with the packet count and check sum. The writer gathers
 * bytes in a buffer that flush() both sums and writes; finish() must come last, since it adds the
 * trailer and commits the output. The reader's open() walks the file to its end, then next() goes
 * back to the first record and returns one packet per call.
 */
#include "platform/render_engine/output/part_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <limits>

extern "C" {
#include <libavutil/crc.h>
}

namespace corvana::media::engine {
namespace {

constexpr char kMagic[] = "corvana-clip part 1\n";
// Leaves out the string's closing NUL, which does not go into the file.
constexpr std::size_t kMagicSize = sizeof kMagic - 1;
constexpr std::uint8_t kRecord = 'P';
constexpr std::uint8_t kTrailer = 'E';
// Bounds that a damaged length field cannot push an allocation past.
constexpr std::uint32_t kLargestHeader = 64u << 20;
constexpr std::uint32_t kLargestPicture = 256u << 20;
constexpr std::size_t kWriteChunk = 1u << 20;

// Continues a running sum: the result for one block is the seed for the next, so the writer's
// large chunks and the reader's small reads give the same CRC over the same bytes. Both sides
// start from 0.
std::uint32_t crcOf(std::uint32_t crc, const void* data, std::size_t size) {
  return av_crc(av_crc_get_table(AV_CRC_32_IEEE_LE), crc, static_cast<const std::uint8_t*>(data),
                size);
}

// Little-endian fields, whatever the machine.
template <class T>
void put(std::vector<std::uint8_t>& out, T value) {
  using U = std::make_unsigned_t<T>;
  // The unsigned type keeps the bit pattern and makes the shifts bring in zeros: -2 as a 32-bit
  // field becomes FE FF FF FF.
  auto bits = static_cast<U>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    out.push_back(static_cast<std::uint8_t>(bits & 0xFF));
    bits = static_cast<U>(bits >> 8);
  }
}
void putBytes(std::vector<std::uint8_t>& out, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  out.insert(out.end(), bytes, bytes + size);
}
// A 32-bit byte count, then the bytes without a terminator; Cursor::string() reads the same
// layout.
void putString(std::vector<std::uint8_t>& out, const std::string& s) {
  put<std::uint32_t>(out, static_cast<std::uint32_t>(s.size()));
  putBytes(out, s.data(), s.size());
}

// Reads fields back from a block held in memory; any overrun makes it bad.
class Cursor {
 public:
  Cursor(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  template <class T>
  T get() {
    using U = std::make_unsigned_t<T>;
    U bits = 0;
    // After take() the field lies just behind at_, hence the subtraction in the loop below. A
    // failed read gives 0, so a caller can read a run of fields and ask good() once at the end.
    if (!take(sizeof(T))) return T{};
    for (std::size_t i = 0; i < sizeof(T); ++i)
      bits |= static_cast<U>(data_[at_ - sizeof(T) + i]) << (8 * i);
    return static_cast<T>(bits);
  }
  std::string string() {
    const auto size = get<std::uint32_t>();
    if (!take(size)) return {};
    return std::string(reinterpret_cast<const char*>(data_ + at_ - size), size);
  }
  // Bytes left over count as bad too: the fields must use up the block exactly.
  bool good() const { return good_ && at_ == size_; }

 private:
  bool take(std::size_t n) {
    // at_ stays within size_, so the subtraction cannot wrap, and no sum with a huge n is formed.
    // Once one read has failed, later ones fail as well, even for 0 bytes.
    if (!good_ || n > size_ - at_) {
      good_ = false;
      return false;
    }
    at_ += n;
    return true;
  }
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
  bool good_ = true;
};

// Order and widths here are the file format and must match decodeHeader() field for field. The
// fixed fields and the two counts take 72 bytes; the extradata and the stamp's strings come on
// top.
std::vector<std::uint8_t> encodeHeader(const PartHeader& h) {
  std::vector<std::uint8_t> out;
  put<std::int32_t>(out, h.index);
  put<std::int32_t>(out, h.count);
  put<std::int64_t>(out, h.totalFrames);
  put<std::int64_t>(out, h.frames.begin);
  put<std::int64_t>(out, h.frames.end);
  // Recorded so that decodeHeader() can refuse a part made with another segment length.
  put<std::int64_t>(out, kSegmentFrames);
  put<std::int32_t>(out, h.video.width);
  put<std::int32_t>(out, h.video.height);
  put<std::int32_t>(out, h.video.timescale);
  put<std::int32_t>(out, h.video.rate.num);
  put<std::int32_t>(out, h.video.rate.den);
  put<std::int32_t>(out, h.video.reorderDepth);
  // The same layout as putString(), which is why decodeHeader() can fetch the extradata with
  // Cursor::string().
  put<std::uint32_t>(out, static_cast<std::uint32_t>(h.video.extradata.size()));
  putBytes(out, h.video.extradata.data(), h.video.extradata.size());
  put<std::uint32_t>(out, static_cast<std::uint32_t>(h.stamp.size()));
  for (const auto& [what, value] : h.stamp) {
    putString(out, what);
    putString(out, value);
  }
  return out;
}

std::optional<PartHeader> decodeHeader(const std::vector<std::uint8_t>& bytes) {
  Cursor c(bytes.data(), bytes.size());
  PartHeader h;
  h.index = c.get<std::int32_t>();
  h.count = c.get<std::int32_t>();
  h.totalFrames = c.get<std::int64_t>();
  h.frames.begin = c.get<std::int64_t>();
  h.frames.end = c.get<std::int64_t>();
  const auto segmentFrames = c.get<std::int64_t>();
  h.video.width = c.get<std::int32_t>();
  h.video.height = c.get<std::int32_t>();
  h.video.timescale = c.get<std::int32_t>();
  h.video.rate.num = c.get<std::int32_t>();
  h.video.rate.den = c.get<std::int32_t>();
  h.video.reorderDepth = c.get<std::int32_t>();
  const std::string extradata = c.string();
  h.video.extradata.assign(extradata.begin(), extradata.end());
  const auto facts = c.get<std::uint32_t>();
  // A fact takes at least 8 bytes for its two lengths, so a genuine count stays below
  // bytes.size(). The second condition ends the loop for an absurd count, and the size comparison
  // below then rejects the header.
  for (std::uint32_t i = 0; i < facts && i < bytes.size(); ++i) {
    std::string what = c.string();
    std::string value = c.string();
    h.stamp.emplace_back(std::move(what), std::move(value));
  }
  // An empty part is valid: frames 480 to 480 of 480 pass. The index counts from 1, so 3 of 3
  // passes and 0 of 3 does not.
  if (!c.good() || h.stamp.size() != facts || segmentFrames != kSegmentFrames ||
      h.video.timescale <= 0 || h.count < 1 || h.index < 1 || h.index > h.count ||
      h.frames.begin < 0 || h.frames.end < h.frames.begin || h.frames.end > h.totalFrames) {
    return std::nullopt;
  }
  return h;
}

Error damaged(const std::string& path, const std::string& why) {
  return {ErrorKind::damaged, path + " is " + why};
}

}  // namespace

// The magic and header are only buffered here. They reach the output with the first flush(), which
// also takes them into the CRC.
Result<PartFileWriter> PartFileWriter::create(const std::string& target, const PartHeader& header) {
  CORVANA_CHECK(files::checkOutput(target));
  auto created = files::TemporaryOutput::create(target);
  if (!created) return prefixed("cannot write ", std::move(created).takeError());
  PartFileWriter writer(std::move(*created));
  const std::vector<std::uint8_t> encoded = encodeHeader(header);
  putBytes(writer.buffer_, kMagic, kMagicSize);
  put<std::uint32_t>(writer.buffer_, static_cast<std::uint32_t>(encoded.size()));
  putBytes(writer.buffer_, encoded.data(), encoded.size());
  return writer;
}

// Sums and writes the same bytes and then empties the buffer, so that a byte enters the CRC once
// and in file order.
Status PartFileWriter::flush() {
  crc_ = crcOf(crc_, buffer_.data(), buffer_.size());
  const Status written = output_.write(buffer_.data(), buffer_.size());
  buffer_.clear();
  if (!written) return prefixed("cannot write ", written.error());
  return done();
}

// Appends one record: the tag, three 64-bit times, flags and size, 33 bytes together, then the
// picture. The data is copied into the buffer, so the caller may reuse the packet afterwards.
Status PartFileWriter::write(const AVPacket& packet) {
  buffer_.push_back(kRecord);
  put<std::int64_t>(buffer_, packet.pts);
  put<std::int64_t>(buffer_, packet.dts);
  put<std::int64_t>(buffer_, packet.duration);
  // Only the key picture flag is kept; the packet's other flags are dropped.
  put<std::uint32_t>(buffer_, static_cast<std::uint32_t>(packet.flags & AV_PKT_FLAG_KEY));
  put<std::uint32_t>(buffer_, static_cast<std::uint32_t>(packet.size));
  putBytes(buffer_, packet.data, static_cast<std::size_t>(packet.size));
  ++packets_;
  if (buffer_.size() >= kWriteChunk) return flush();
  return done();
}

Status PartFileWriter::finish() {
  // Brings crc_ up to date with all that precedes the trailer. The trailer then goes straight to
  // output_, because flush() would add it to the sum that it carries.
  CORVANA_CHECK(flush());
  buffer_.push_back(kTrailer);
  put<std::uint64_t>(buffer_, packets_);
  put<std::uint32_t>(buffer_, crc_);
  const Status written = output_.write(buffer_.data(), buffer_.size());
  if (!written) return prefixed("cannot write ", written.error());
  const Status committed = output_.commit();
  // A refusal is passed on in its own words; other failures get the prefix.
  if (!committed && committed.error().kind != ErrorKind::refused) {
    return prefixed("cannot write ", committed.error());
  }
  return committed;
}

// Feeds crc the bytes in the order the writer summed them. Pictures pass through a scratch buffer
// and are dropped; the header, the first record's offset and the count are what the reader keeps.
Result<PartFileReader> PartFileReader::open(const std::string& path) {
  // Only a regular file: opening a pipe would wait for a writer.
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) {
    return Error{ErrorKind::cannotOpen, path + ": " + std::strerror(errno)};
  }
  if (!S_ISREG(status.st_mode)) return damaged(path, "not a regular file");
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) return Error{ErrorKind::cannotOpen, path + ": " + std::strerror(errno)};
  std::FILE* f = file.get();
  const auto read = [f](void* to, std::size_t n) { return std::fread(to, 1, n, f) == n; };
  // Lengths are checked against what is left, so that a damaged one asks
  // for no more memory than the file holds.
  std::fseek(f, 0, SEEK_END);
  const long length = std::ftell(f);
  std::rewind(f);
  const auto left = [f, length] { return static_cast<std::uint64_t>(length - std::ftell(f)); };
  const std::string cut = "cut short (its trailer is missing)";

  std::uint32_t crc = 0;
  char magic[kMagicSize];
  if (!read(magic, kMagicSize) || std::memcmp(magic, kMagic, kMagicSize) != 0) {
    return damaged(path, "not a part file of this version");
  }
  crc = crcOf(crc, magic, kMagicSize);
  std::uint8_t lengthBytes[4];
  if (!read(lengthBytes, 4)) return damaged(path, cut);
  crc = crcOf(crc, lengthBytes, 4);
  const std::uint32_t headerSize = Cursor(lengthBytes, 4).get<std::uint32_t>();
  // Tested before the allocation. A length that runs past the end of the file is reported as a
  // cut, one that fits but exceeds the bound as damage.
  if (headerSize > left()) return damaged(path, cut);
  if (headerSize > kLargestHeader) return damaged(path, "damaged (its header is too long)");
  std::vector<std::uint8_t> headerBytes(headerSize);
  if (!read(headerBytes.data(), headerSize)) return damaged(path, cut);
  crc = crcOf(crc, headerBytes.data(), headerSize);
  std::optional<PartHeader> header = decodeHeader(headerBytes);
  if (!header) return damaged(path, "damaged (its header does not read)");
  // next() seeks back to this offset for its first packet.
  const long firstRecord = std::ftell(f);

  // Every record, so that the CRC covers all that will be copied.
  std::vector<std::uint8_t> record;
  std::uint64_t packets = 0;
  for (;;) {
    std::uint8_t tag = 0;
    if (!read(&tag, 1)) return damaged(path, cut);
    // The trailer's tag stays out of the sum, since finish() writes it after the CRC is final.
    crc = tag == kRecord ? crcOf(crc, &tag, 1) : crc;
    if (tag == kTrailer) break;
    if (tag != kRecord) return damaged(path, "damaged (a record does not read)");
    std::uint8_t fixed[32];
    if (!read(fixed, sizeof fixed)) return damaged(path, cut);
    crc = crcOf(crc, fixed, sizeof fixed);
    // The size follows three 64-bit times and the 32-bit flags: 3 * 8 + 4 = 28.
    const std::uint32_t size = Cursor(fixed + 28, 4).get<std::uint32_t>();
    if (size == 0 || size > kLargestPicture) return damaged(path, "damaged (a picture's size)");
    if (size > left()) return damaged(path, cut);
    record.resize(size);
    if (!read(record.data(), size)) return damaged(path, cut);
    crc = crcOf(crc, record.data(), size);
    ++packets;
  }
  std::uint8_t trailer[12];
  if (!read(trailer, sizeof trailer)) return damaged(path, cut);
  Cursor t(trailer, sizeof trailer);
  const auto count = t.get<std::uint64_t>();
  const auto stored = t.get<std::uint32_t>();
  std::uint8_t extra = 0;
  // The last read has to fail: even one byte after the trailer makes the file damaged.
  if (count != packets || stored != crc || read(&extra, 1)) {
    return damaged(path, "damaged (its check sum does not match)");
  }
  // A part holds one packet per frame, so frames 240 to 480 call for 240 packets.
  if (static_cast<std::uint64_t>(header->frames.size()) != packets) {
    return damaged(path, "damaged (it holds " + std::to_string(packets) + " pictures, not " +
                             std::to_string(header->frames.size()) + ")");
  }
  std::setvbuf(f, nullptr, _IOFBF, kWriteChunk);
  return PartFileReader(std::move(file), std::move(*header), firstRecord, packets);
}

Status PartFileReader::next(AVPacket& packet) {
  std::FILE* f = file_.get();
  // open() left the stream at the end of the file, so the first call moves it back.
  if (!rewound_) {
    if (std::fseek(f, firstRecord_, SEEK_SET) != 0) {
      return Error{ErrorKind::damaged, "a part file cannot be read again"};
    }
    rewound_ = true;
  }
  // Stops by count, before the trailer would be taken for a record.
  if (read_ >= packets_) return endOfStream();
  // The tag and the 32 bytes of fixed fields in one read.
  std::uint8_t fixed[33];
  if (std::fread(fixed, 1, sizeof fixed, f) != sizeof fixed || fixed[0] != kRecord) {
    return Error{ErrorKind::damaged, "a part file changed while it was read"};
  }
  Cursor c(fixed + 1, 32);
  const auto pts = c.get<std::int64_t>();
  const auto dts = c.get<std::int64_t>();
  const auto duration = c.get<std::int64_t>();
  const auto flags = c.get<std::uint32_t>();
  const auto size = c.get<std::uint32_t>();
  // Lets go of the previous picture. av_new_packet() then resets the packet's fields, which is why
  // times and flags are set only after it.
  av_packet_unref(&packet);
  if (size > kLargestPicture || av_new_packet(&packet, static_cast<int>(size)) < 0) {
    return outOfMemory();
  }
  if (std::fread(packet.data, 1, size, f) != size) {
    return Error{ErrorKind::damaged, "a part file changed while it was read"};
  }
  packet.pts = pts;
  packet.dts = dts;
  packet.duration = duration;
  packet.flags = static_cast<int>(flags);
  ++read_;
  return done();
}

}  // namespace corvana::media::engine
