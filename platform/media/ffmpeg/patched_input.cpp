/*
 * Puts a second I/O context between the demuxer and the file, so that patched bytes replace the
 * stored ones as they are read. `openPatchedInput` ties both contexts and the patches to the
 * demuxer through its `opaque`, and `closePatchedInput` finds them there and frees them after the
 * demuxer. Patches overlay bytes and insert none, so offsets and the file's size stay as stored.
 */
#include "platform/media/ffmpeg/patched_input.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/media/ffmpeg/ffmpeg.h"

namespace corvana::media::ff {
namespace {

constexpr int kBufferSize = 32 << 10;

// The file's own I/O and the patches laid over it, behind the I/O context
// the demuxer reads. Kept in the demuxer's `opaque`.
struct PatchedFile {
  AVIOContext* file = nullptr;  // the file protocol's, which opened the file
  AVIOContext* io = nullptr;    // what the demuxer reads
  std::vector<BytePatch> patches;

  ~PatchedFile() {
    if (io != nullptr) {
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
    avio_closep(&file);
  }
};

int readPacket(void* opaque, std::uint8_t* buffer, int size) {
  auto& patched = *static_cast<PatchedFile*>(opaque);
  // Taken before the read, which moves the position.
  const std::int64_t at = avio_tell(patched.file);
  const int read = avio_read(patched.file, buffer, size);
  // A read callback reports the end as `AVERROR_EOF`, not as 0.
  if (read <= 0) return read == 0 ? AVERROR_EOF : read;
  const auto from = static_cast<std::uint64_t>(at);
  const auto to = from + static_cast<std::uint64_t>(read);
  for (const BytePatch& patch : patched.patches) {
    // Only the overlap of patch and read is copied. With 100 bytes read at 1000 and a 20-byte
    // patch at 1090, the first 10 patch bytes go to `buffer + 90`; a read starting at 1100 gets
    // the other 10.
    const std::uint64_t begin = std::max(from, patch.offset);
    const std::uint64_t end = std::min(to, patch.offset + patch.bytes.size());
    if (begin >= end) continue;
    std::memcpy(buffer + (begin - from), patch.bytes.data() + (begin - patch.offset), end - begin);
  }
  return read;
}

std::int64_t seekTo(void* opaque, std::int64_t offset, int whence) {
  auto& patched = *static_cast<PatchedFile*>(opaque);
  if (whence & AVSEEK_SIZE) return avio_size(patched.file);
  return avio_seek(patched.file, offset, whence & ~AVSEEK_FORCE);
}

}  // namespace

Result<AVFormatContext*> openPatchedInput(const std::string& url, std::vector<BytePatch> patches,
                                          AVDictionary** options) {
  auto patched = std::make_unique<PatchedFile>();
  patched->patches = std::move(patches);
  const int opened = avio_open2(&patched->file, url.c_str(), AVIO_FLAG_READ, nullptr, nullptr);
  if (opened < 0) return Error{ErrorKind::cannotOpen, errorText(opened)};
  std::unique_ptr<unsigned char, FreeDeleter> buffer(
      static_cast<unsigned char*>(av_malloc(kBufferSize)));
  if (!buffer) return outOfMemory();
  patched->io =
      avio_alloc_context(buffer.get(), kBufferSize, 0, patched.get(), readPacket, nullptr, seekTo);
  if (patched->io == nullptr) return outOfMemory();
  buffer.release();  // the I/O context's now
  // Having a seek callback marks the context seekable, so the file's own answer is copied over it.
  patched->io->seekable = patched->file->seekable;
  AVFormatContext* context = avformat_alloc_context();
  if (context == nullptr) return outOfMemory();
  context->pb = patched->io;
  context->flags |= AVFMT_FLAG_CUSTOM_IO;
  context->opaque = patched.get();
  // On failure the library frees the context, but never a custom I/O.
  const int rc = avformat_open_input(&context, url.c_str(), nullptr, options);
  // `patched` still owns both I/O contexts here and closes them on return.
  if (rc < 0) return Error{ErrorKind::cannotOpen, errorText(rc)};
  // From here the demuxer's `opaque` is the only hold on it, until `closePatchedInput` takes it
  // back.
  patched.release();
  return context;
}

bool closePatchedInput(AVFormatContext* context) {
  if (context == nullptr || !(context->flags & AVFMT_FLAG_CUSTOM_IO) ||
      context->opaque == nullptr) {
    return false;
  }
  // Held until the function returns, so the I/O outlives the demuxer that reads through it.
  std::unique_ptr<PatchedFile> patched(static_cast<PatchedFile*>(context->opaque));
  avformat_close_input(&context);
  return true;
}

}  // namespace corvana::media::ff
