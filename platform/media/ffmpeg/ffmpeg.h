#pragma once
// Internal to the platform layer: the FFmpeg headers and owning handles for
// the library objects, so that no code frees one by hand.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/result.h"
#include "platform/media/ffmpeg/patched_input.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/display.h>
#include <libavutil/error.h>
}

namespace corvana::media::ff {

struct InputDeleter {
  void operator()(AVFormatContext* c) const {
    if (!closePatchedInput(c)) avformat_close_input(&c);
  }
};
struct CodecContextDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FreeDeleter {
  void operator()(void* p) const { av_free(p); }
};
struct DictionaryDeleter {
  void operator()(AVDictionary* d) const { av_dict_free(&d); }
};
struct ParserDeleter {
  void operator()(AVCodecParserContext* p) const { av_parser_close(p); }
};

using Input = std::unique_ptr<AVFormatContext, InputDeleter>;
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using Frame = std::unique_ptr<AVFrame, FrameDeleter>;
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;
using Dictionary = std::unique_ptr<AVDictionary, DictionaryDeleter>;
using Parser = std::unique_ptr<AVCodecParserContext, ParserDeleter>;

// An option dictionary holding `entries`, in order.
inline Dictionary makeOptions(std::initializer_list<std::pair<const char*, const char*>> entries) {
  AVDictionary* raw = nullptr;
  for (const auto& [key, value] : entries) av_dict_set(&raw, key, value, 0);
  return Dictionary(raw);
}

// Runs a library call that takes the options it uses out of the dictionary
// (or replaces it), and gives the dictionary back to its owner afterwards.
template <class Call>
int withOptions(Dictionary& options, Call call) {
  AVDictionary* raw = options.release();
  const int rc = call(&raw);
  options.reset(raw);
  return rc;
}

// The library's sentence for an error code ("No such file or directory").
std::string errorText(int code);
// The same for what a decoder returns: many decoders give -1 for data they
// cannot make sense of, which is AVERROR(EPERM), "Operation not permitted",
// a sentence about permissions that has nothing to do with it.
std::string decodeErrorText(int code);

// The kind of failure a library's code stands for, where the code itself
// says: memory that could not be had is `outOfMemory` (never the file's
// fault), data the library could not make sense of is `damaged`; any other
// code is `otherwise`, the kind the caller's step fails with.
ErrorKind kindOf(int code, ErrorKind otherwise);
// The same for opening a codec, which starts its threads: a thread that
// cannot start (EAGAIN, its stack could not be mapped) is memory as well.
ErrorKind kindOfOpening(int code, ErrorKind otherwise);
// An error of `kind` saying `context` and then why: "out of memory" when
// that is the kind, else the library's sentence for `code`.
Error libraryError(ErrorKind kind, const std::string& context, int code);
// What a decoder's failure is: out of memory, or the data is damaged, said
// in the decoder's words (`decodeErrorText`).
Error decodeError(const std::string& context, int code);

// Opens a local file for demuxing; no frame is decoded. The path is always
// taken as a file name (never a URL or protocol such as "concat:"), and the
// file may not make the demuxer reach any other protocol. Fails (cannot
// open) with the library's reason, which does not name the file.
// Containers other than MPEG-4 are read a little further (a few frames, and
// the file's end for an MPEG-TS) to learn what their headers leave out: decoder
// configuration, picture size, reorder depth and the length.
// Every call opens the file and reads those frames again: a command that
// uses a file more than once shares one demuxer (shared_input.h).
//
// With `patches`, an MPEG-4 file is read through it once opened (see
// patched_input.h): when the file needs bytes mended, it is opened again
// with them laid over it, and when it cannot be read as media at all, that
// is the error.
Result<Input> openInput(const std::string& path, const PatchFinder& patches = nullptr);

// In a stream without an index (an MPEG-TS), a backward seek lands on
// whatever packet lies near the time asked, often after the key frame it
// needs. This finds where to aim so that the first key frame read after the
// seek is shown at or before `target` (in the stream's ticks): near it
// first, then earlier and earlier, last of all before `start`. Reads
// packets; the caller seeks again. Empty when there is no such place.
std::optional<std::int64_t> keyFrameLanding(AVFormatContext* input, int stream, std::int64_t target,
                                            std::int64_t start);

// Where the last of an MPEG-4 file's audio and video tracks ends, in
// AV_TIME_BASE units, as the demuxer read each from its track's header and
// edit list: what the file states of its length when its movie header
// cannot be read beside the demuxer (a pipe). Nothing for other containers,
// or when no track says.
std::optional<std::int64_t> mpeg4TracksEnd(const AVFormatContext* input);

// Whether the file's length was worked out from the last timestamps near
// its end (MPEG-TS and other containers that state none).
bool lengthFromLastTimestamps(const AVFormatContext* input);

// Whether the file's length is at best a guess: raw elementary streams
// (H.264, ADTS, MP3 without a header...) do not say how long they are, and
// the demuxer's guess from the bit rate is wrong for a variable bit rate.
bool lengthIsGuessed(const AVFormatContext* input);

// Whether the length a header states may count from another origin than the
// file's media: a container whose first timestamp is not 0 and whose header
// gives a length (FLV's metadata, Matroska's segment) says either how long
// its media lasts or where it ends counted from 0, and files write both.
bool lengthMayCountFromZero(const AVFormatContext* input);

// Whether the container stores presentation times only (Matroska and WebM):
// decode times of reordered frames are then the demuxer's guess, missing for
// the first frames.
bool storesPresentationTimesOnly(const AVFormatContext* input);
// Whether the container times its packets in decode order only (AVI): the
// demuxer then gives presentation times to MPEG-style B-frames alone, and to
// no H.264 picture.
bool timesDecodeOrderOnly(const AVFormatContext* input);

// The stamp (presentation time, else decode time) and duration of a packet.
struct PacketTiming {
  std::int64_t stamp = AV_NOPTS_VALUE;
  std::int64_t duration = 0;
  static PacketTiming of(const AVPacket& packet);
};

// Whether a sound stream's first packets, in order, are stamped closer
// together than half of what each lasts, pair after pair: a container whose
// clock disagrees with its frames (an AVI whose MP3 stream header states
// another rate than the format stamps one tick per 26 ms frame). The
// frames' durations are then what a decoder plays.
bool stampsOverlapDurations(const std::vector<PacketTiming>& packets);
// How many first packets of a sound stream the test above looks at.
inline constexpr std::size_t kStampsChecked = 4;

// Whether the file is an MPEG-4 or QuickTime movie (the mov/mp4 demuxer).
bool isMpeg4Family(const AVFormatContext* input);

// Where the file's media begins, in the stream's ticks: the time that every
// command calls 0. An MPEG-4 movie's timeline starts at 0 (its edit lists
// place each track on it), and where all its tracks start later, which only
// its sample tables tell, its asset says so (Asset::timelineStart); other
// containers' timestamps start wherever the recorder's clock stood (1.4 s in
// an MPEG-TS, often hours), so their earliest timestamp is time 0.
std::int64_t mediaOrigin(const AVFormatContext* input, AVRational timeBase);

}  // namespace corvana::media::ff
