#pragma once
// Internal to the platform layer: one demuxer per input file, shared by
// everything a command does with that file (its description, its index, the
// packets of each track it copies), so that the file is opened and its first
// frames read once per command.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/media/ffmpeg/ffmpeg.h"
#include "platform/media/ffmpeg/ffmpeg_output.h"

namespace corvana::media::ff {

// Where a packet lay in the file and when it was: two reads that give the
// same mark gave the same packet.
struct PacketMark {
  int stream = -1;
  std::int64_t pos = -1;
  std::int64_t dts = AV_NOPTS_VALUE;
  std::int64_t pts = AV_NOPTS_VALUE;
  int size = 0;
  int flags = 0;

  static PacketMark of(const AVPacket& packet);
  bool operator==(const PacketMark&) const = default;
};

// The demuxer of one file and the readers of its streams.
//
// Readers of different streams (a copy's video and sound) read at their own
// pace from one demuxer: a packet read for one is kept for the others that
// follow the demuxer, as fftools hands one demuxer's packets to every
// output stream. Each reader has its own place, set by its own seek or, by
// default, the beginning of the file. When a reader needs a packet and the
// demuxer is elsewhere (another reader sought, or one reader is far ahead
// of another), the demuxer goes back to the reader's place by repeating
// the seek that set it and passes over the packets the reader already has,
// recognised by their marks; readers whose last packet goes by on the way
// follow the demuxer again from there. A reader that falls far behind
// stops collecting packets, so what waits in memory stays bounded, and
// catches up the same way later.
//
// Used by one thread at a time (the command's, then the export worker's).
class SharedInput : public std::enable_shared_from_this<SharedInput> {
 public:
  class StreamReader;

  // Opens `path` (as ff::openInput does, with `patches`) once; opening it
  // again later mends it the same way.
  static Result<std::shared_ptr<SharedInput>> open(const std::string& path,
                                                   PatchFinder patches = nullptr);
  ~SharedInput();
  SharedInput(const SharedInput&) = delete;
  SharedInput& operator=(const SharedInput&) = delete;

  const std::string& path() const { return path_; }
  // The demuxer as the file was first opened, for what its header says
  // (streams, parameters, metadata, the index it read). The pointer, and its
  // streams, stay valid for as long as this object lives, whatever the
  // readers do: going back to the beginning may open the file again, and
  // the packets then come from a demuxer of its own (see `demuxer()`), but
  // this one is never closed while anyone may still hold it. Its packets
  // are read through `readStream`, or `readFromStart`, never directly.
  AVFormatContext* context() const { return header_.get(); }

  // The stream's codec parameters as opening the file found them. The
  // demuxer's own may change as it reads (a parser updates a raw stream's
  // bit rate), and what the command does must not depend on how far it
  // read first.
  const AVCodecParameters& parameters(int stream) const { return *parameters_.at(stream); }

  // A reader of one stream's packets, placed at the beginning of the file.
  std::unique_ptr<StreamReader> readStream(int stream);

  // The next packet of any stream, for one who reads the file from its
  // beginning (measuring lengths, an index's first packets); the first call
  // goes back to the beginning. Readers of streams lose their place, and
  // find it again later.
  int readFromStart(AVPacket* packet);
  // Ends such a reading; the next readFromStart starts again.
  void endReadingFromStart() { readingFromStart_ = false; }

  // How often the file has been opened as a demuxer: 1, unless going back to
  // its beginning by seeking did not read the same packets again.
  int opens() const { return opens_; }

 private:
  // How a reader's place was set: at the beginning of the file, or by a
  // seek (stream, timestamp, flags as av_seek_frame takes them).
  struct Anchor {
    bool beginning = true;
    int stream = -1;
    std::int64_t timestamp = 0;
    int flags = 0;
    bool operator==(const Anchor&) const = default;
  };
  struct Reader {
    int stream = -1;
    Anchor anchor;
    std::deque<Packet> waiting;
    std::size_t waitingBytes = 0;
    // The demuxer's next packets of the stream are the reader's next ones.
    bool following = false;
    // The demuxer ended (or failed, `endCode`) while the reader followed it.
    bool ended = false;
    int endCode = AVERROR_EOF;
    // Packets received since the anchor, and the last of them.
    std::int64_t received = 0;
    std::optional<PacketMark> last;
    // While the demuxer goes over the reader's anchor again: the packets of
    // the stream passed so far (-1 when it went elsewhere), and whether the
    // last one received went by unrecognised.
    std::int64_t passed = -1;
    bool lost = false;
  };

  SharedInput(std::string path, PatchFinder patches)
      : path_(std::move(path)), patches_(std::move(patches)) {}

  Status openDemuxer();
  // The demuxer the packets are read from: the first one until the file
  // had to be opened again, then the latest one.
  AVFormatContext* demuxer() const { return reopened_ ? reopened_.get() : header_.get(); }
  int readFor(Reader& reader, AVPacket* packet);
  int seekFor(Reader& reader, std::int64_t timestamp, int flags);
  void rewindFor(Reader& reader);
  void release(Reader* reader);
  // Moves the demuxer to `anchor`; every reader stops following it, and
  // those placed at that very anchor with nothing received yet follow it
  // from there.
  int moveTo(const Anchor& anchor);
  // A packet's mark, from what the file states of it.
  PacketMark markOf(const AVPacket& packet) const;
  // av_seek_frame on the demuxer, noting the streams left waiting for a key
  // frame.
  int seek(int stream, std::int64_t timestamp, int flags);
  // Before a reader's seek on `stream`: ends what earlier seeks on other
  // streams left waiting, so that the seek lands where it would in a
  // demuxer that has made none.
  void settleEarlierSeeks(int stream, std::int64_t timestamp);
  // Back to the first packet, by a seek when the packets read then are the
  // ones first read from the file, else by opening it again.
  int moveToBeginning();
  // Before the demuxer leaves a reading from the beginning: the first
  // packet of each sound and picture stream not yet read, so that the way
  // back can be checked later.
  void learnFirsts();
  // The next packet from the demuxer (or those read ahead to check where a
  // seek landed).
  int nextPacket(AVPacket* packet);
  // Hands a packet just read to the readers of its stream.
  void distribute(const AVPacket& packet, Reader* asking, AVPacket* out, bool& delivered);
  void applyDiscard();
  void stopFollowing();
  // Whether the stream's first packet is still to come from the demuxer.
  bool startsToCome(int stream) const;

  std::string path_;
  PatchFinder patches_;
  // The first demuxer, which `context()` hands out: closed only with this
  // object. Everything above holds its pointer or its streams' across
  // calls that read, so opening the file again must not free it.
  Input header_;
  // The demuxer opened again, when going back to the beginning by a seek
  // did not give the first packets again; only this class sees it, so a
  // later opening may replace it.
  Input reopened_;
  std::vector<CodecParameters> parameters_;
  int opens_ = 0;
  // Nothing has been read since the file was opened (the packets that
  // reading its first frames left in the demuxer are still to come).
  bool atBeginning_ = true;
  // The demuxer reads on from the beginning of the file without a seek.
  bool fromBeginning_ = true;
  bool readingFromStart_ = false;
  // Packets read ahead after going back to the beginning by a seek.
  std::deque<Packet> readAhead_;
  // The first packet of each stream, as read from the beginning of the file.
  std::map<int, PacketMark> firsts_;
  // The streams read since the demuxer was last at the beginning.
  std::set<int> seen_;
  // The streams sought to a key frame since the last reader's seek.
  std::set<int> waitingForKeys_;
  std::vector<Reader*> readers_;
  Packet scratch_;
};

class SharedInput::StreamReader {
 public:
  ~StreamReader();
  StreamReader(const StreamReader&) = delete;
  StreamReader& operator=(const StreamReader&) = delete;

  int stream() const { return reader_.stream; }
  // As av_seek_frame on the stream, for this reader alone.
  int seek(std::int64_t timestamp, int flags);
  // Back to the beginning of the file.
  void rewind();
  // As av_read_frame, with the stream's packets only.
  int read(AVPacket* packet);

 private:
  friend class SharedInput;
  StreamReader(std::shared_ptr<SharedInput> input, int stream);

  std::shared_ptr<SharedInput> input_;
  Reader reader_;
};

}  // namespace corvana::media::ff
