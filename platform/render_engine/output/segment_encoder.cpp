#include "platform/render_engine/output/segment_encoder.h"

#include <malloc.h>

#include <algorithm>

#include "platform/base/cpu_features.h"

extern "C" {
#include <libavutil/cpu.h>
}

namespace corvana::media::engine {
namespace {

// Frame threads of every encoder, whatever the machine: x264's choices
// (motion search reach among them) depend on the count, so it is part of
// what the bytes are made from. An encoder reaches about 115 to 130 frames
// a second at 1080p with twelve (ten reached 80), which give the lookahead two slices
// of its own (x264 takes one per six threads; more slices cost size). They
// cost nothing on two cores (the same CPU time as four) and under 0.5 % of
// size; sixteen bought 3 % more speed for 190 MB more. A bigger machine
// also encodes several segments at once.
constexpr int kEncoderThreads = 12;

// The instruction set x264 may use, pinned to one of a few levels rather
// than all the processor has: x264's floating-point loops (the macroblock
// tree's among them) round differently at each level, so the bytes depend
// on it, and its AVX-512 code reads memory it never wrote, which made two
// runs of the same render differ. AVX2 where the processor has it (and the
// tool's own wide loops are not masked), else SSE2, which every x86-64 has;
// other processors keep what x264 finds (NEON on arm64).
std::string pinnedInstructionSet() {
#if defined(__x86_64__) || defined(__i386__)
  constexpr int avx2 = AV_CPU_FLAG_AVX2 | AV_CPU_FLAG_FMA3 | AV_CPU_FLAG_BMI2;
  const bool wide =
      (av_get_cpu_flags() & avx2) == avx2 && (base::cpuFeatures() & base::kCpuAvx2Fma);
  return wide ? "AVX2" : "SSE2";
#else
  return {};
#endif
}

// An encoder's buffers (tens of megabytes for a large picture) are freed
// every segment while other threads keep allocating, so the allocator's
// free lists would keep them as scattered holes and the process would grow
// a little with each new encoder: they go back to the system at once.
void giveBackFreedMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

// libx264 says only that it failed ("Generic error in an external
// library"). Its settings here are fixed and valid (the frame size is
// checked before an encoder is made), so it fails only where its pictures,
// tables or threads find no memory: it then writes "malloc of size ...
// failed" to standard error itself, or nothing when a thread cannot start.
ErrorKind kindOfX264(int code, ErrorKind otherwise) {
  return code == AVERROR_EXTERNAL ? ErrorKind::outOfMemory : ff::kindOfOpening(code, otherwise);
}

Error encoderFailed(int code) {
  return ff::libraryError(kindOfX264(code, ErrorKind::writeFailed),
                          "the H.264 encoder failed: ", code);
}

Result<ff::CodecContext> openEncoder(int width, int height, const FrameGrid& grid) {
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (codec == nullptr) {
    return Error{ErrorKind::unsupported, "the H.264 encoder (libx264) is not available"};
  }
  ff::CodecContext encoder(avcodec_alloc_context3(codec));
  if (!encoder) return outOfMemory();
  AVCodecContext* c = encoder.get();
  c->width = width;
  c->height = height;
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->sample_aspect_ratio = {1, 1};
  c->time_base = {1, grid.timescale};
  c->framerate = {grid.rate.num, grid.rate.den};
  c->color_primaries = AVCOL_PRI_BT709;
  c->color_trc = AVCOL_TRC_BT709;
  c->colorspace = AVCOL_SPC_BT709;
  c->color_range = AVCOL_RANGE_MPEG;
  c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  c->thread_count = kEncoderThreads;
  c->thread_type = FF_THREAD_FRAME;
  // The lookahead runs in the encoding thread. A thread of its own writes
  // the same bytes (x264 caps what its lookahead sees unless asked to be
  // non-deterministic) but bought only 2 to 4 % at 1080p for four more
  // pictures held: an encoder is bound by its frame threads' wait for one
  // another's rows, not by its lookahead.
  std::string params = "sync-lookahead=0";
  if (const std::string set = pinnedInstructionSet(); !set.empty()) params += ":asm=" + set;
  ff::Dictionary options = ff::makeOptions(
      {{"preset", "medium"}, {"crf", "18"}, {"profile", "high"}, {"x264-params", params.c_str()}});
  const int rc = ff::withOptions(
      options, [&](AVDictionary** entries) { return avcodec_open2(c, codec, entries); });
  if (rc < 0) {
    return ff::libraryError(kindOfX264(rc, ErrorKind::unsupported),
                            "cannot start the H.264 encoder: ", rc);
  }
  return encoder;
}

}  // namespace

std::string SegmentEncoder::instructionSet() {
  const std::string set = pinnedInstructionSet();
  return set.empty() ? "as detected" : set;
}

SegmentEncoder::SegmentEncoder(int width, int height, const FrameGrid& grid)
    : width_(width), height_(height), grid_(grid) {}

Result<VideoStreamSetup> SegmentEncoder::describe(int width, int height, const FrameGrid& grid) {
  CORVANA_TRY(encoder, openEncoder(width, height, grid));
  VideoStreamSetup setup;
  setup.width = width;
  setup.height = height;
  setup.timescale = grid.timescale;
  setup.rate = grid.rate;
  setup.extradata.assign(encoder->extradata, encoder->extradata + encoder->extradata_size);
  setup.reorderDepth = encoder->has_b_frames;
  encoder.reset();
  giveBackFreedMemory();
  return setup;
}

Status SegmentEncoder::start(std::int64_t k) {
  const std::int64_t first = k / kSegmentFrames * kSegmentFrames;
  if (first != k) {
    return Error{ErrorKind::writeFailed, "the H.264 encoder was asked to start inside a segment"};
  }
  segment_ = {first, std::min(grid_.count, first + kSegmentFrames)};
  packetsOfSegment_ = 0;
  CORVANA_TRY(encoder, openEncoder(width_, height_, grid_));
  encoder_ = std::move(encoder);
  return done();
}

Status SegmentEncoder::encode(AVFrame& frame, std::int64_t k, const PacketSink& sink) {
  if (!encoder_) CORVANA_CHECK(start(k));
  frame.pts = grid_.ticksOf(k);
  // Earlier pictures' types must not carry over from the compositor's reuse.
  frame.pict_type = AV_PICTURE_TYPE_NONE;
  int rc = avcodec_send_frame(encoder_.get(), &frame);
  if (rc < 0) return encoderFailed(rc);
  CORVANA_CHECK(drain(sink));
  if (k + 1 < segment_.end) return done();
  rc = avcodec_send_frame(encoder_.get(), nullptr);
  if (rc < 0 && rc != AVERROR_EOF) return encoderFailed(rc);
  CORVANA_CHECK(drain(sink));
  if (packetsOfSegment_ != segment_.size()) {
    return Error{ErrorKind::writeFailed, "the H.264 encoder lost pictures of a segment"};
  }
  encoder_.reset();
  giveBackFreedMemory();
  return done();
}

Status SegmentEncoder::drain(const PacketSink& sink) {
  for (;;) {
    const int rc = avcodec_receive_packet(encoder_.get(), packet_.get());
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return done();
    if (rc < 0) return encoderFailed(rc);
    const std::int64_t depth = encoder_->has_b_frames;
    packet_->dts = grid_.ticksOf(segment_.begin + packetsOfSegment_ - depth);
    ++packetsOfSegment_;
    if (packet_->pts < packet_->dts || packetsOfSegment_ > segment_.size()) {
      return Error{ErrorKind::writeFailed, "the H.264 encoder reordered beyond its stated depth"};
    }
    // libx264 leaves the duration unset; without it the last frame would not
    // count towards the file's length.
    const std::int64_t last = grid_.ticksOf(grid_.count - 1);
    packet_->duration = packet_->pts == last ? grid_.lastFrameTicks : grid_.frameTicks;
    const Status written = sink(*packet_);
    av_packet_unref(packet_.get());
    CORVANA_CHECK(written);
  }
}

}  // namespace corvana::media::engine
