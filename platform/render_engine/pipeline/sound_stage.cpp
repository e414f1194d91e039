#include "platform/render_engine/pipeline/sound_stage.h"

#include <exception>
#include <new>

namespace corvana::media::engine {

Result<std::unique_ptr<SoundStage>> SoundStage::open(std::unique_ptr<AudioMixer> mixer) {
  AudioMixer* source = mixer.get();
  CORVANA_TRY(encoder,
              SoundEncoder::open([source](AVFrame& block) { return source->next(block); }));
  return std::unique_ptr<SoundStage>(new SoundStage(std::move(mixer), std::move(encoder)));
}

SoundStage::SoundStage(std::unique_ptr<AudioMixer> mixer, SoundEncoder encoder)
    : mixer_(std::move(mixer)), encoder_(std::move(encoder)) {}

SoundStage::~SoundStage() {
  packets_.close();
  if (thread_.joinable()) thread_.join();
}

void SoundStage::start() {
  thread_ = std::thread([this] { run(); });
}

void SoundStage::run() {
  // Nothing may leave a thread's function: what the mixer or the encoder
  // throws becomes the render's failure.
  try {
    for (;;) {
      ff::Packet packet = ff::makePacket();
      if (!packet) {
        failure_ = outOfMemory();
        break;
      }
      Status next = encoder_->next(*packet);
      if (next.atEnd()) break;
      if (!next) {
        failure_ = std::move(next).takeError();
        break;
      }
      if (!packets_.push(std::move(packet))) break;  // the writer left
    }
  } catch (const std::bad_alloc&) {
    failure_ = outOfMemory();
  } catch (const std::exception& e) {
    failure_ = Error{ErrorKind::writeFailed, e.what()};
  }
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
