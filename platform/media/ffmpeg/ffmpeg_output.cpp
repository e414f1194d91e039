/*
 * Gives a muxer two places to write: an open file descriptor, reached through a buffered I/O
 * context whose callbacks are `writeAll` and `seekTo`, or memory, whose bytes are taken out when
 * the buffer is closed. A failed allocation comes back as a null handle. The descriptor is used
 * but not closed here.
 */
#include "platform/media/ffmpeg/ffmpeg_output.h"

#include "platform/media/ffmpeg/ffmpeg_compat.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace corvana::media::ff {
namespace {

constexpr int kBufferSize = 1 << 20;

// The descriptor travels in the opaque pointer itself, so nothing is allocated for it.
int descriptor(void* opaque) {
  return static_cast<int>(reinterpret_cast<std::intptr_t>(opaque));
}

// A write may take only part of the bytes, so the loop goes on from what is done: of 1000 bytes
// with 600 taken, the next call gets 400 from `data + 600`. An interrupted call is repeated.
int writeAll(void* opaque, WrittenBytes data, int size) {
  const int fd = descriptor(opaque);
  int done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, static_cast<std::size_t>(size - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return AVERROR(errno);
    }
    done += static_cast<int>(n);
  }
  return size;
}

std::int64_t seekTo(void* opaque, std::int64_t offset, int whence) {
  const int fd = descriptor(opaque);
  // A question about the size, not a move: it is answered before `lseek`, and the file position
  // stays put.
  if (whence & AVSEEK_SIZE) {
    struct stat info {};
    return fstat(fd, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : AVERROR(errno);
  }
  const off_t result = lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  return result < 0 ? AVERROR(errno) : static_cast<std::int64_t>(result);
}

}  // namespace

void IOContextDeleter::operator()(AVIOContext* io) const {
  if (io == nullptr) return;
  // Freeing the context leaves its buffer behind. It is freed through `io->buffer` because the
  // library may have replaced the one first given.
  av_freep(&io->buffer);
  avio_context_free(&io);
}

IOContext openFileDescriptorWriter(int fd) {
  std::unique_ptr<unsigned char, FreeDeleter> buffer(
      static_cast<unsigned char*>(av_malloc(kBufferSize)));
  if (!buffer) return nullptr;
  void* opaque = reinterpret_cast<void*>(static_cast<std::intptr_t>(fd));
  AVIOContext* io =
      avio_alloc_context(buffer.get(), kBufferSize, 1, opaque, nullptr, writeAll, seekTo);
  if (io == nullptr) return nullptr;
  buffer.release();  // the context's now, freed with it
  return IOContext(io);
}

void DynamicBufferDeleter::operator()(AVIOContext* io) const {
  std::uint8_t* bytes = nullptr;
  avio_close_dyn_buf(io, &bytes);
  av_free(bytes);
}

DynamicBuffer openDynamicBuffer() {
  AVIOContext* io = nullptr;
  if (avio_open_dyn_buf(&io) < 0) return nullptr;
  return DynamicBuffer(io);
}

std::vector<std::uint8_t> takeDynamicBuffer(DynamicBuffer buffer) {
  std::uint8_t* bytes = nullptr;
  // Closing frees the context, so the handle lets go first, or its deleter would close it again.
  const int size = avio_close_dyn_buf(buffer.release(), &bytes);
  const std::unique_ptr<std::uint8_t, FreeDeleter> owned(bytes);
  return std::vector<std::uint8_t>(bytes, bytes + std::max(size, 0));
}

CodecParameters copyCodecParameters(const AVCodecParameters* source) {
  CodecParameters copy(avcodec_parameters_alloc());
  if (copy && avcodec_parameters_copy(copy.get(), source) < 0) copy.reset();
  return copy;
}

}  // namespace corvana::media::ff
