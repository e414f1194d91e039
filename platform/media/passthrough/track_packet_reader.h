#pragma once
// Internal to the platform layer: the compressed packets of one output track
// of a passthrough export, read from its sources and moved to their place.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/ffmpeg/ffmpeg.h"
#include "platform/media/ffmpeg/ffmpeg_output.h"
#include "platform/media/passthrough/passthrough_plan.h"
#include "platform/media/passthrough/source_packets.h"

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
// With `seamEdits`, a later video piece that opens with frames before its
// start (a source that was itself cut between key frames) gets media time of
// its own for them: the track's media timeline then runs ahead of its
// presentation by the hidden frames, and `shifts` says from where, so that an
// edit list can skip them. Without it such frames share the output time
// before the piece. A sound track follows the video's shifts (see
// followShifts), so that players that read the media straight through,
// ignoring all but the first edit, stay in sync.
class TrackPacketReader {
 public:
  // From output time `at` on (in the track's time base), the track's media
  // time is the output time plus `shift`.
  struct Shift {
    std::int64_t at = 0;
    std::int64_t shift = 0;
  };

  TrackPacketReader(CopyTrack track, AVRational timeBase, ff::CodecParameters parameters,
                    SourcePacketsOpener open, bool seamEdits = false);
  ~TrackPacketReader();
  TrackPacketReader(const TrackPacketReader&) = delete;
  TrackPacketReader& operator=(const TrackPacketReader&) = delete;

  // The next sample, or the end of the track, or why it cannot be read.
  Result<CopySample> read();

  // Sound: moves the media timeline ahead where the video's does (shifts in
  // this track's time base), before the first read. A piece that starts
  // where the video moves ahead keeps its source's sound from that much
  // before its start; elsewhere the time is silence or a gap.
  void followShifts(std::vector<Shift> shifts);

  const CopyTrack& track() const { return track_; }
  // Where the track's presentation ends: the plan's end, or later when a
  // piece's last frame is still shown past it (see CopyPiece::tail). Known
  // once every sample has been read.
  MediaTime end() const;
  // The codec parameters every piece of the track shares.
  const AVCodecParameters& parameters() const { return *parameters_; }
  AVRational timeBase() const { return timeBase_; }
  // Where the media timeline moves ahead of the output's, in output order.
  const std::vector<Shift>& shifts() const { return shifts_; }

 private:
  struct Source;

  Status openPiece(std::size_t index);
  Status handleVideo(CopySample sample);
  // Video: the piece's held frames, to be shown, decoded or hidden.
  Status emitHeld();
  // Video: which held frame starts before the piece's start and is still on
  // screen there; a piece opens with it, shown from its start (the range's
  // start is moved back onto it only when it is an ordinary frame).
  std::optional<std::size_t> heldFrameOnScreen() const;
  // Video: a piece inside which no frame starts still shows the one on
  // screen at its start.
  Status showHeldFrameOnScreen();
  // HEVC: a piece that follows other pictures and opens with a clean random
  // access picture gets it marked as a broken link, so that decoders start
  // afresh there (see random_access.h).
  Status openAfresh(CopySample& key);
  void handleAudio(CopySample sample);
  // Sound: whether `sample` is the last of a source that is not the track's
  // last piece and its last frame stops short of what its header says
  // (reading one sample ahead to know).
  Result<bool> isCutTrailingFrame(const CopySample& sample);
  // With seam edits: moves the media timeline ahead so that the piece about
  // to start shows nothing before its start among what precedes it.
  void keepMediaTimesApart();
  std::int64_t outputTime(std::int64_t sourceTime) const;
  // Sound: counts a sample's stored length towards one frame's length.
  void noteFrameLength(std::int64_t length);
  std::int64_t rescaledDuration(const CopySample& sample) const;
  // How much sound a sample decodes to, in the track's time base.
  std::int64_t decodedLength(const CopySample& sample) const;
  void emit(CopySample sample, std::int64_t pts, std::int64_t dts, std::int64_t duration);
  void placeAudio(CopySample sample, std::int64_t position);
  void placeInPiece(CopySample sample, std::int64_t position);
  // Sound: silence, or the last sample held, up to the track's end; false
  // when there is more silence to make than one batch.
  bool soundToTheEnd();
  // Silent frames from the cursor towards `until`; false when there is more
  // to make than one batch, which the next reads then make.
  bool fillWithSilence(std::int64_t until);

  CopyTrack track_;
  AVRational timeBase_;
  ff::CodecParameters parameters_;
  SourcePacketsOpener open_;
  bool seamEdits_;
  bool video_;
  std::size_t nextPiece_ = 0;
  std::unique_ptr<Source> source_;
  std::deque<CopySample> ready_;
  bool emitted_ = false;
  bool finished_ = false;  // every sample of the track is in `ready_`
  std::int64_t lastDts_ = 0;
  std::int64_t highestPts_ = 0;
  // Video: the furthest output time a frame shown past its piece's planned
  // end reaches; 0 when none is.
  std::int64_t reached_ = 0;
  // Audio: where the next packet goes and how long one frame lasts.
  std::int64_t cursor_ = 0;
  std::int64_t frameLength_ = 0;
  // How many of the sound's samples so far were stored with each length.
  std::map<std::int64_t, int> frameLengths_;
  // Codecs whose frames state their own length (FLAC, ALAC) decode a short
  // last frame to just its stored duration; the others to a whole frame.
  bool framesKeepTheirLength_;
  ff::Packet silence_;
  bool silenceTried_ = false;
  // Video: how far the media timeline runs ahead of the output's.
  std::int64_t shift_ = 0;
  std::vector<Shift> shifts_;
  // Sound: the video's shifts still to follow, in output order.
  std::deque<Shift> toFollow_;
  // A sample that waits for the silence before it, up to `silenceUntil_`.
  std::optional<CopySample> waiting_;
  std::int64_t silenceUntil_ = 0;
};

// The latest shown frame of a source's video stream that starts at or
// before a time: when it starts and how long it lasts, and how long the
// stream's frames around it typically last (the median of their durations),
// so that a caller can tell a frame still on screen from one that ended
// before the time, and an ordinary frame from a long one.
struct FrameBefore {
  MediaTime start;
  // Zero when the stream does not say.
  MediaTime duration = MediaTime::zero();
  MediaTime typicalDuration = MediaTime::zero();
};

// The frame of the source's video stream that starts latest at or before
// `time`; nothing when there is none.
Result<std::optional<FrameBefore>> frameStartAtOrBefore(const Asset& source, int streamIndex,
                                                        MediaTime time,
                                                        const SourcePacketsOpener& open);

}  // namespace corvana::media
