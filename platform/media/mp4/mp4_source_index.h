#pragma once
// Internal to the platform layer: the samples of an MPEG-4 or QuickTime
// source as libavformat's demuxer would hand them out (times, sizes, flags,
// byte positions), worked out from the file's index without reading any
// media data, so that they can be copied as byte runs.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/media/ffmpeg/ffmpeg.h"

namespace corvana::media {

// One sample, with times in its stream's time base and flags as a demuxed
// packet would carry them (AV_PKT_FLAG_KEY, AV_PKT_FLAG_DISCARD).
struct IndexedSample {
  std::int64_t pos = 0;
  std::int64_t pts = 0;
  std::int64_t dts = 0;
  std::int64_t duration = 0;
  std::uint32_t size = 0;
  int flags = 0;
};

class Mp4SourceIndex {
 public:
  // How the index reads the demuxer's first packets, from the beginning of
  // the file, every stream at a time (av_read_frame on a demuxer of its own).
  using PacketReader = std::function<int(AVPacket*)>;

  // The index of `streams` of the file at `path`, which `input` has opened
  // (with ff::openInput) and which `read` reads from its start; the samples'
  // bytes are read through `fd`, open on the same file and left open for
  // as long as the index lives. A fragmented file's samples are read from
  // its movie fragments. Fails when the index cannot stand in for reading
  // the file packet by packet: not an MPEG-4 or QuickTime file, a track
  // that changes its sample description, or an index that disagrees with
  // what the demuxer reads (a sound parser that hands out the first frame
  // of a sample as a packet, and times it so, is not a disagreement: the
  // sample tables' samples and lengths are what a copy keeps). The error
  // says which.
  static Result<std::unique_ptr<Mp4SourceIndex>> build(const std::string& path, int fd,
                                                       AVFormatContext* input,
                                                       const PacketReader& read,
                                                       const std::vector<int>& streams);
  // The same with a descriptor of its own, and `input` read directly, which
  // must not have been read yet.
  static Result<std::unique_ptr<Mp4SourceIndex>> build(const std::string& path,
                                                       AVFormatContext* input,
                                                       const std::vector<int>& streams);
  // Whether the file open at `fd` is a fragmented MPEG-4 file, one whose
  // samples movie fragments list; false for any other file, or one that
  // cannot be read.
  static bool isFragmented(int fd);
  // How long the movie at `fd` says it lasts, as its movie header states it
  // (the longest of its tracks' edit lists), and each track as its track
  // header does (the length of its edit list, from the movie's start), all in
  // the movie's time scale; a track whose header states 0 or all ones (not
  // known) is left out. Nothing for a fragmented file (its header leaves the
  // fragments out), a movie header without a time scale or cut short, or a
  // file that cannot be read. A movie length far beyond the media (all ones,
  // say) is what the file states, and stands.
  struct StatedLength {
    std::uint64_t duration = 0;
    std::uint32_t timescale = 0;
    std::map<std::uint32_t, std::uint64_t> tracks;  // by track ID
  };
  static std::optional<StatedLength> statedLength(int fd);
  // Whether any track of the MPEG-4 file open at `fd` has an edit list,
  // which places it on the movie's timeline; true when that cannot be read.
  static bool hasEditLists(int fd);
  ~Mp4SourceIndex();
  Mp4SourceIndex(const Mp4SourceIndex&) = delete;
  Mp4SourceIndex& operator=(const Mp4SourceIndex&) = delete;

  const std::string& path() const { return path_; }
  // Open for reading, to copy the samples' bytes from.
  int fd() const { return fd_; }
  std::uint64_t fileSize() const { return fileSize_; }
  // The `size` bytes of the file at `pos`, in a packet of their own; the
  // file is damaged when they cannot be read.
  Result<ff::Packet> readPacket(std::int64_t pos, std::uint32_t size) const;
  // The stream's samples in decode order; empty for a stream not asked for.
  const std::vector<IndexedSample>& samples(int stream) const;
  AVRational timeBase(int stream) const;
  std::int64_t startTime(int stream) const;
  // Where the track's edit list stops presenting it, in the stream's time
  // base; nothing when its header does not say.
  std::optional<std::int64_t> presentationEnd(int stream) const;
  // The boxes of the stream's sample entry that say how a stereo or
  // immersive picture is laid out (MV-HEVC's lhvC, vexu, hfov), serialized;
  // the MPEG-4 writer does not know them, so a copy carries them over.
  // Empty when it has none.
  const std::vector<std::uint8_t>& stereoBoxes(int stream) const;
  // The stream's Dolby Vision configuration record box (dvcC, dvvC, dvwC)
  // as its sample entry holds it, serialized; empty when it has none.
  const std::vector<std::uint8_t>& dolbyVisionRecord(int stream) const;
  // The stream's codec configuration record box (avcC, hvcC, av1C) as its
  // sample entry holds it, serialized; empty when it has none.
  const std::vector<std::uint8_t>& configurationRecord(int stream) const;

 private:
  Mp4SourceIndex() = default;

  struct Stream {
    std::vector<IndexedSample> samples;
    AVRational timeBase{1, 1};
    std::int64_t startTime = 0;
    std::optional<std::int64_t> presentationEnd;
    std::vector<std::uint8_t> stereoBoxes;
    std::vector<std::uint8_t> dolbyVisionRecord;
    std::vector<std::uint8_t> configurationRecord;
  };

  std::string path_;
  int fd_ = -1;
  bool ownsFd_ = false;
  std::uint64_t fileSize_ = 0;
  std::map<int, Stream> streams_;
};

}  // namespace corvana::media
