#include "platform/media/frame/image_generator.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include "platform/base/frame_limits.h"
#include "platform/base/machine_resources.h"
#include "platform/base/memory_room.h"
#include "platform/files/input_file.h"
#include "platform/media/ffmpeg/display_matrix.h"
#include "platform/media/ffmpeg/dolby_vision.h"
#include "platform/media/ffmpeg/ffmpeg.h"
#include "platform/media/ffmpeg/ffmpeg_compat.h"
#include "platform/media/frame/frame_buffers.h"
#include "platform/media/frame/frame_search.h"
#include "platform/media/frame/image_orientation.h"
#include "platform/media/frame/rgb_conversion.h"
#include "platform/media/model/stream_time.h"
#include "platform/media/mp4/mp4_fragments.h"

namespace corvana::media {
namespace {

constexpr std::int64_t kNoTime = AV_NOPTS_VALUE;

std::string describeTime(MediaTime time) {
  return time.isNumeric() ? "time " + formatSeconds(time.seconds()) + " s" : "the requested time";
}

MediaTime usableTolerance(MediaTime tolerance) {
  if (tolerance.kind == MediaTime::Kind::positiveInfinity) return tolerance;
  if (!tolerance.isNumeric() || tolerance < MediaTime::zero()) return MediaTime::zero();
  return tolerance;
}

// Where the video track ends in its own ticks, when the container says. A
// length the demuxer estimated from timestamps near the file's end or from
// the bit rate is no such statement: an MPEG program stream whose packets
// each hold many frames is estimated at a fraction of its length. The end is
// then found by reading.
std::int64_t videoEnd(const AVFormatContext* input, const AVStream* stream) {
  if (ff::lengthFromLastTimestamps(input) || ff::lengthIsGuessed(input)) return kNoTime;
  const std::int64_t start = stream->start_time == kNoTime ? 0 : stream->start_time;
  if (stream->duration != kNoTime && stream->duration > 0) return start + stream->duration;
  if (input->duration != kNoTime && input->duration > 0) {
    const std::int64_t fileStart = input->start_time == kNoTime ? 0 : input->start_time;
    return av_rescale_q(fileStart + input->duration, AV_TIME_BASE_Q, stream->time_base);
  }
  return kNoTime;
}

// Refuses a picture too large to decode, saying why.
Status checkSize(const std::string& path, int width, int height) {
  if (base::withinDecodingLimit(width, height)) return done();
  return Error{ErrorKind::unsupported, path + ": its " + std::to_string(width) + " x " +
                                           std::to_string(height) + " frames are larger than " +
                                           std::to_string(base::kLargestDecodedSide) + " x " +
                                           std::to_string(base::kLargestDecodedSide)};
}

AVStream* firstVideoStream(const AVFormatContext* input) {
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    AVStream* stream = input->streams[i];
    // Cover art is stored as a video stream but is no picture track.
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
        !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
      return stream;
    }
  }
  return nullptr;
}

Result<ff::CodecContext> openDecoder(const AVStream* stream, const std::string& path,
                                     ff::FrameBuffers& buffers) {
  const char* codecName = avcodec_get_name(stream->codecpar->codec_id);
  CORVANA_CHECK(
      ff::checkDolbyVisionBaseLayer(stream, "the " + std::string(codecName) + " video of " + path));
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (codec == nullptr) {
    return Error{ErrorKind::unsupported,
                 "cannot decode the " + std::string(codecName) + " video of " + path};
  }
  ff::CodecContext decoder(avcodec_alloc_context3(codec));
  if (!decoder) return outOfMemory();
  int rc = avcodec_parameters_to_context(decoder.get(), stream->codecpar);
  if (rc >= 0) {
    decoder->pkt_timebase = stream->time_base;
    buffers.attachTo(decoder.get());
    // Frame threads decode the frames from the key frame on side by side,
    // each waiting only for the rows of its references it reads, so the
    // wanted frame comes out sooner at every size; slice threads add to
    // them for streams cut into many slices (and HEVC's wavefronts). One
    // per core this process may use, at most 8: each thread holds pictures
    // of its own, whose first touch costs more than a ninth thread saves
    // on the few frames a grab decodes (1080p: 94 ms with 16, 85 with 8).
    decoder->thread_count = std::min(8, base::usableCpus());
    decoder->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    rc = avcodec_open2(decoder.get(), codec, nullptr);
  }
  if (rc < 0) {
    // Threads that cannot start, or tables that find no memory, are not the
    // stream's fault.
    const ErrorKind kind = ff::kindOfOpening(rc, ErrorKind::unsupported) == ErrorKind::outOfMemory
                               ? ErrorKind::outOfMemory
                               : ErrorKind::unsupported;
    return ff::libraryError(
        kind, "cannot decode the " + std::string(codecName) + " video of " + path + ": ", rc);
  }
  return decoder;
}

}  // namespace

Result<graphics::RgbImage> ImageGenerator::copyImage(MediaTime time, MediaTime* actualTime) const {
  if (!time.isNumeric() && time.kind != MediaTime::Kind::positiveInfinity) {
    return Error{ErrorKind::refused, "the requested time is not a valid time"};
  }
  const std::string notOpened = "cannot open " + path_ + ": ";
  // One pass forward through the file, which a pipe allows.
  if (Status allowed = files::checkInput(path_, files::InputReads::once); !allowed) {
    return prefixed(notOpened, std::move(allowed).takeError());
  }
  Result<ff::Input> opened = ff::openInput(path_, mp4::fragmentBasePatches);
  if (!opened) return prefixed(notOpened, std::move(opened).takeError());
  const ff::Input input = std::move(opened).value();
  AVStream* stream = firstVideoStream(input.get());
  if (stream == nullptr) return Error{ErrorKind::unsupported, path_ + " has no video track"};
  // Refused before a decoder is set up for it; the pictures themselves are
  // checked again once decoded, since the header need not tell the truth.
  CORVANA_CHECK(checkSize(path_, stream->codecpar->width, stream->codecpar->height));
  const AVRational timeBase = stream->time_base;
  if (timeBase.num <= 0 || timeBase.den <= 0) {
    return Error{ErrorKind::damaged, path_ + " has a video track without usable timing"};
  }

  // Asked-for times count from the start of the file's media; the window is
  // in the stream's own ticks.
  const std::int64_t origin = ff::mediaOrigin(input.get(), timeBase);
  const auto ticks = [&](MediaTime t, AVRounding rounding) {
    const std::int64_t value = toStreamTime(t, timeBase, rounding);
    return value == INT64_MAX || value == INT64_MIN ? value : value + origin;
  };
  const auto seconds = [&](std::int64_t t) {
    return formatSeconds(static_cast<double>(t - origin) * av_q2d(timeBase));
  };
  ff::FrameWindow window;
  window.target = ticks(time, AV_ROUND_NEAR_INF);
  window.earliest = ticks(time - usableTolerance(toleranceBefore_), AV_ROUND_UP);
  window.latest = ticks(time + usableTolerance(toleranceAfter_), AV_ROUND_DOWN);
  if (time.kind == MediaTime::Kind::positiveInfinity) window.earliest = INT64_MAX;

  std::int64_t end = videoEnd(input.get(), stream);
  const auto pastTheEnd = [&](std::int64_t videoEnd) {
    return Error{ErrorKind::refused, describeTime(time) +
                                         " is past the end of the video (it ends at " +
                                         seconds(videoEnd) + " s)"};
  };
  // No frame starts at or after the end, so such a window holds none.
  if (end != kNoTime && window.earliest >= end) return pastTheEnd(end);

  // Under a container's memory limit taking too much is no allocation that
  // fails: the kernel ends the process when the pages are touched. So a
  // picture is decoded only where the memory this process may use holds at
  // least one decoded picture (8-bit 4:2:0) and the RGB copy made of it.
  const std::int64_t pixels = static_cast<std::int64_t>(std::max(0, stream->codecpar->width)) *
                              std::max(0, stream->codecpar->height);
  if (pixels * 9 / 2 > base::usableMemoryBytes()) return outOfMemory();

  ff::FrameBuffers buffers;
  CORVANA_TRY(decoder, openDecoder(stream, path_, buffers));
  ff::FoundFrame found = ff::findFrame(input.get(), stream, decoder.get(), window);
  // A picture refused memory makes the decoder report broken data, or
  // nothing at all: without the frame asked for, that is what failed.
  if (found.outOfMemory || (buffers.ranOut() && !found.inWindow)) return outOfMemory();

  if (end == kNoTime && found.reachedEnd) end = found.dataEnd;
  if (!found.inWindow && end != kNoTime && window.target >= end) return pastTheEnd(end);
  // Without a frame in the window, the nearest one stands in for it only
  // where the video has a gap there; a stream that runs out before the
  // window while its header promises more is damaged or cut short.
  const bool stopsShort =
      found.reachedEnd && (found.dataEnd == kNoTime || found.dataEnd < window.earliest);
  if (!found.frame || (!found.inWindow && stopsShort)) {
    // The stream's own headers may say it is too large where the container
    // did not; its frames were then refused memory. The size is the one the
    // refused picture had: some decoders keep it in their context, others
    // do not.
    const ff::FrameBuffers::Size refused = buffers.refused();
    if (refused.width > 0 || refused.height > 0) {
      CORVANA_CHECK(checkSize(path_, refused.width, refused.height));
    }
    CORVANA_CHECK(checkSize(path_, decoder->width, decoder->height));
    // A decoder whose own tables found no memory calls the data broken, or
    // an internal fault. Where a failure came with no frame and the address
    // space could not hold the picture twice over (a decoded picture and the
    // RGB copy this request needs next), nor the few tens of megabytes a
    // decoder's tables and threads take for a small one, memory was what
    // failed.
    if (!found.failure.empty() && !found.frame) {
      constexpr std::size_t kDecoderRoom = std::size_t{32} << 20;
      const std::size_t picture = static_cast<std::size_t>(std::max(0, decoder->width)) *
                                  static_cast<std::size_t>(std::max(0, decoder->height)) * 3;
      if (!base::addressSpaceHolds(std::max(2 * picture, kDecoderRoom))) return outOfMemory();
    }
    std::string missing = path_ + " has no frame near " + formatSeconds(time.seconds()) + " s";
    if (found.reachedEnd && found.dataEnd != kNoTime) {
      missing += ": its video data stops at " + seconds(found.dataEnd) + " s";
    }
    if (!found.failure.empty()) missing += " (" + found.failure + ")";
    return Error{ErrorKind::damaged, std::move(missing)};
  }

  CORVANA_CHECK(checkSize(path_, found.frame->width, found.frame->height));

  // The decoder is done with; its tables go before the picture's memory is
  // taken.
  decoder.reset();
  CORVANA_TRY(image, ff::convertToRgb(found.frame.get()));
  if (appliesTransform_) {
    const auto transform = streamOrientation(
        stream, {static_cast<double>(image.width), static_cast<double>(image.height)});
    image = orientImage(std::move(image), transform);
  }
  if (actualTime != nullptr) *actualTime = fromStreamTime(found.time - origin, timeBase);
  return image;
}

}  // namespace corvana::media
