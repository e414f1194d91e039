/*
 * Couples mixer, encoder and writer through one queue: the encoder pulls mixed blocks as run()
 * asks it for packets, and next() hands those packets on to the writer. Closing the queue ends
 * either side, from run() when the sound is finished or has failed, from the destructor when the
 * writer is gone.
 */
#include "platform/render_engine/pipeline/sound_stage.h"

namespace corvana::media::engine {

Result<std::unique_ptr<SoundStage>> SoundStage::start(std::unique_ptr<AudioMixer> mixer) {
  // Taken before the move: the stage becomes the owner of this same mixer, so the pointer in the
  // encoder's callback stays valid.
  AudioMixer* source = mixer.get();
  CORVANA_TRY(encoder,
              SoundEncoder::open([source](AVFrame& block) { return source->next(block); }));
  std::unique_ptr<SoundStage> stage(new SoundStage(std::move(mixer), std::move(encoder)));
  stage->thread_ = std::thread([stage = stage.get()] { stage->run(); });
  return stage;
}

SoundStage::SoundStage(std::unique_ptr<AudioMixer> mixer, SoundEncoder encoder)
    : mixer_(std::move(mixer)), encoder_(std::move(encoder)) {}

SoundStage::~SoundStage() {
  packets_.close();
  if (thread_.joinable()) thread_.join();
}

void SoundStage::run() {
  // Nothing may leave a thread's function: what the mixer or the encoder
  // throws becomes the render's failure.
  Status encoded = statusCatching([&]() -> Status {
    for (;;) {
      ff::Packet packet = ff::makePacket();
      if (!packet) return outOfMemory();
      Status next = encoder_->next(*packet);
      if (next.atEnd()) return done();
      CORVANA_CHECK(std::move(next));
      if (!packets_.push(std::move(packet))) return done();  // the writer left
    }
  });
  if (!encoded) failure_ = std::move(encoded).takeError();
  packets_.close();
}

Status SoundStage::next(AVPacket& packet) {
  auto popped = packets_.pop();
  if (!popped) {
    if (failure_) return *failure_;
    return endOfStream();
  }
  av_packet_move_ref(&packet, popped->get());
  return done();
}

}  // namespace corvana::media::engine
