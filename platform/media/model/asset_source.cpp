/*
 * Gives an opened media file a second, lazily opened descriptor, through which an MPEG-4 file's
 * boxes are read beside the demuxer. The fragment, length and edit list queries and the sample
 * indexes all go through it, and its outcome is kept after the first attempt. Indexes are built on
 * demand per set of streams, partly from packets read through the shared input, and stay owned
 * here, so the pointers handed out last no longer than this object.
 */
#include "platform/media/model/asset_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/media/mp4/mp4_source_index.h"

namespace corvana::media {

// One attempt at an index, kept whether it succeeded or failed; `streams` is sorted.
struct AssetSource::Built {
  std::vector<int> streams;
  std::unique_ptr<Mp4SourceIndex> index;  // null when it could not be built
  Error error;
};

AssetSource::AssetSource(std::shared_ptr<ff::SharedInput> input) : input_(std::move(input)) {}

AssetSource::~AssetSource() {
  built_.clear();  // the indexes read through the descriptor
  if (fd_ >= 0) close(fd_);
}

int AssetSource::descriptor() {
  // A failed or declined attempt counts too, so the file is tried only once.
  if (fdTried_) return fd_;
  fdTried_ = true;
  // Only MPEG-4 files have boxes to read, and only a regular file is
  // opened again: opening a pipe whose writer has gone would wait for
  // another one.
  const AVFormatContext* context = input_->context();
  if (context->iformat == nullptr || std::strstr(context->iformat->name, "mp4") == nullptr) {
    return fd_;
  }
  struct stat info {};
  if (stat(path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return fd_;
  fd_ = open(path().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  return fd_;
}

bool AssetSource::isFragmented() {
  const int fd = descriptor();
  return fd >= 0 && Mp4SourceIndex::isFragmented(fd);
}

std::optional<AssetSource::StatedLengths> AssetSource::statedLengths() {
  const auto stated = Mp4SourceIndex::statedLength(descriptor());
  if (!stated) return std::nullopt;
  // Clamped because an unsigned 64-bit length above INT64_MAX would turn negative in the cast.
  const auto ticks = [](std::uint64_t value) {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(value, INT64_MAX));
  };
  const AVRational movieScale{
      1, static_cast<int>(std::min<std::uint32_t>(stated->timescale, INT32_MAX))};
  StatedLengths lengths;
  // From the movie's ticks to microseconds: 90000 at a timescale of 600 is 150 s, so 150000000.
  lengths.movie = av_rescale_q(ticks(stated->duration), movieScale, AV_TIME_BASE_Q);
  // The demuxer numbers each stream by its track's ID.
  const AVFormatContext* context = input_->context();
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVStream* stream = context->streams[i];
    const auto found = stated->tracks.find(static_cast<std::uint32_t>(stream->id));
    if (found == stated->tracks.end()) continue;
    lengths.trackEnds[static_cast<int>(i)] =
        av_rescale_q(ticks(found->second), movieScale, stream->time_base);
  }
  return lengths;
}

bool AssetSource::hasEditLists() {
  if (!hasEditLists_) hasEditLists_ = Mp4SourceIndex::hasEditLists(descriptor());
  return *hasEditLists_;
}

Result<const Mp4SourceIndex*> AssetSource::index(std::vector<int> streams) {
  // std::includes needs both ranges sorted, and the equality test below then ignores the caller's
  // order.
  std::sort(streams.begin(), streams.end());
  for (const Built& built : built_) {
    // An index over more streams serves a request for fewer: one built for 0, 1 and 2 answers 0
    // and 2.
    if (built.index &&
        std::includes(built.streams.begin(), built.streams.end(), streams.begin(), streams.end())) {
      return static_cast<const Mp4SourceIndex*>(built.index.get());
    }
    // Only a failed build gets this far with equal streams; its error is returned without reading
    // the file again.
    if (built.streams == streams) return built.error;
  }
  Built built{streams, nullptr, Error{}};
  const AVFormatContext* context = input_->context();
  if (context->iformat == nullptr ||
      std::strcmp(context->iformat->name, "mov,mp4,m4a,3gp,3g2,mj2") != 0) {
    built.error = Error{ErrorKind::unsupported, "not an MPEG-4 or QuickTime file"};
  } else if (descriptor() < 0) {
    built.error = Error{ErrorKind::cannotOpen, "the file cannot be opened for copying"};
  } else {
    ff::SharedInput& input = *input_;
    auto index = Mp4SourceIndex::build(
        path(), fd_, input.context(),
        [&input](AVPacket* packet) { return input.readFromStart(packet); }, streams);
    // Ends the pass over the packets whether or not the build succeeded.
    input.endReadingFromStart();
    if (index) {
      built.index = std::move(index).value();
    } else {
      built.error = std::move(index).takeError();
    }
  }
  // Growing the vector moves the unique_ptr, not the index, so pointers returned earlier stay
  // valid.
  built_.push_back(std::move(built));
  if (built_.back().index) return static_cast<const Mp4SourceIndex*>(built_.back().index.get());
  return built_.back().error;
}

}  // namespace corvana::media
