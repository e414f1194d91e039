#pragma once

#include <memory>
#include <optional>
#include <thread>

#include "platform/base/result.h"
#include "platform/render_engine/audio/audio_mixer.h"
#include "platform/render_engine/output/bounded_queue.h"
#include "platform/render_engine/output/movie_writer.h"
#include "platform/render_engine/output/sound_encoder.h"

namespace corvana::media::engine {

// The render's sound, mixed and encoded on a thread of its own while the
// pictures are made: the writer takes the packets from a bounded queue as
// it interleaves them, and never waits for the sound between pictures
// unless the stage is behind.
//
// Threads: the stage's thread is owned here and joined by `~SoundStage`
// (after closing the queue, so it never waits on a writer that left). It
// alone uses the mixer (and its readers and decoders) and the encoder once
// started; what it shares with the writer's thread is the queue and its
// failure, which it stores before closing the queue.
class SoundStage final : public SoundPackets {
 public:
  // Opens the encoder on the calling thread, so that a missing encoder fails
  // the render before anything is written, then starts mixing and encoding.
  static Result<std::unique_ptr<SoundStage>> start(std::unique_ptr<AudioMixer> mixer);
  ~SoundStage() override;
  SoundStage(const SoundStage&) = delete;
  SoundStage& operator=(const SoundStage&) = delete;

  const AVCodecContext& encoder() const override { return encoder_->context(); }
  Status next(AVPacket& packet) override;

 private:
  SoundStage(std::unique_ptr<AudioMixer> mixer, SoundEncoder encoder);
  void run();

  std::unique_ptr<AudioMixer> mixer_;
  std::optional<SoundEncoder> encoder_;
  // About five seconds of sound: enough that the writer rarely waits.
  BoundedQueue<ff::Packet> packets_{256};
  // Written by the stage's thread before it closes the queue, read by the
  // writer only after the queue ran dry.
  std::optional<Error> failure_;
  std::thread thread_;
};

}  // namespace corvana::media::engine
