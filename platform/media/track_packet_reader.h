#pragma once
// Internal to the platform layer: the compressed packets of one output track
// of a passthrough export, read from its sources and moved to their place.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "platform/media/ffmpeg.h"
#include "platform/media/ffmpeg_output.h"
#include "platform/media/passthrough_plan.h"

namespace corvana::media {

// Yields the packets of a track in decode order, with timestamps in
// `timeBase` on the output timeline:
// - video: each piece starts at the key frame at or before its start (the
//   frames before it are there to be decoded, not shown) and keeps the later
//   packets that its last shown frames depend on;
// - audio: the first piece keeps one frame of pre-roll before the start; in
//   later pieces the encoder's priming is dropped and whole packets follow
//   one another, each piece ending at the last packet boundary inside it so
//   that the rounding never adds up over many pieces. Where no source has
//   sound, silent packets fill the time when the codec allows it.
class TrackPacketReader {
 public:
  TrackPacketReader(CopyTrack track, AVRational timeBase, ff::CodecParameters parameters);
  ~TrackPacketReader();
  TrackPacketReader(const TrackPacketReader&) = delete;
  TrackPacketReader& operator=(const TrackPacketReader&) = delete;

  // The next packet; false at the end of the track, or on failure with
  // `error` set.
  bool read(ff::Packet& packet, std::string& error);

  const CopyTrack& track() const { return track_; }
  // The codec parameters every piece of the track shares.
  const AVCodecParameters& parameters() const { return *parameters_; }
  AVRational timeBase() const { return timeBase_; }

 private:
  struct Source;

  bool openPiece(std::size_t index, std::string& error);
  void handleVideo(ff::Packet packet);
  void handleAudio(ff::Packet packet);
  std::int64_t outputTime(std::int64_t sourceTime) const;
  std::int64_t rescaledDuration(const AVPacket& packet) const;
  void emit(ff::Packet packet, std::int64_t pts, std::int64_t dts, std::int64_t duration);
  void placeAudio(ff::Packet packet, std::int64_t position);
  void placeInPiece(ff::Packet packet, std::int64_t position);
  // Silent frames from the cursor towards `until`; false when there is more
  // to make than one batch, which the next reads then make.
  bool fillWithSilence(std::int64_t until);

  CopyTrack track_;
  AVRational timeBase_;
  ff::CodecParameters parameters_;
  bool video_;
  std::size_t nextPiece_ = 0;
  std::unique_ptr<Source> source_;
  std::deque<ff::Packet> ready_;
  bool emitted_ = false;
  std::int64_t lastDts_ = 0;
  // Audio: where the next packet goes and how long one frame lasts.
  std::int64_t cursor_ = 0;
  std::int64_t frameLength_ = 0;
  ff::Packet silence_;
  bool silenceTried_ = false;
  // A packet that waits for the silence before it, up to `silenceUntil_`.
  ff::Packet waiting_;
  std::int64_t silenceUntil_ = 0;
};

// The presentation time of the frame of the source's video stream that is on
// screen at `time`: the latest shown frame that starts at or before it. Left
// unchanged when there is none.
bool frameStartAtOrBefore(const Asset& source, int streamIndex, MediaTime time, MediaTime& result,
                          std::string& error);

}  // namespace corvana::media
