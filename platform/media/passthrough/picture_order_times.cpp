#include "platform/media/passthrough/picture_order_times.h"

#include <algorithm>

namespace corvana::media {

std::unique_ptr<PictureOrderTimes> PictureOrderTimes::make(const AVCodecParameters& parameters) {
  ff::Parser parser(av_parser_init(AV_CODEC_ID_H264));
  ff::CodecContext context(avcodec_alloc_context3(nullptr));
  if (!parser || !context || avcodec_parameters_to_context(context.get(), &parameters) < 0) {
    return nullptr;
  }
  // Every packet holds one whole picture.
  parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
  return std::unique_ptr<PictureOrderTimes>(
      new PictureOrderTimes(std::move(parser), std::move(context)));
}

PictureOrderTimes::PictureOrderTimes(ff::Parser parser, ff::CodecContext context)
    : parser_(std::move(parser)), context_(std::move(context)) {}

int PictureOrderTimes::orderOf(const AVPacket& packet) {
  std::uint8_t* out = nullptr;
  int outSize = 0;
  av_parser_parse2(parser_.get(), context_.get(), &out, &outSize, packet.data, packet.size,
                   AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
  return parser_->output_picture_number;
}

void PictureOrderTimes::push(ff::Packet packet) {
  const int order = orderOf(*packet);
  // An IDR picture starts the count again.
  if (started_ && (packet->flags & AV_PKT_FLAG_KEY) && order <= highestOrder_) {
    ++group_;
    highestOrder_ = order;
  }
  highestOrder_ = started_ ? std::max(highestOrder_, order) : order;
  started_ = true;
  Group& group = groups_[group_];
  group.decodeTimes.push_back(packet->dts);
  group.orders.push_back(order);
  ahead_.push_back({std::move(packet), order, group_});
}

ff::Packet PictureOrderTimes::pop() {
  if (ahead_.empty()) return nullptr;
  // Every picture shown before the first one waiting is among those read.
  if (!finished_ && ahead_.size() < kLookahead && ahead_.back().group == ahead_.front().group) {
    return nullptr;
  }
  const auto rank = [&](const Picture& p) {
    const auto& orders = groups_.at(p.group).orders;
    return static_cast<std::int64_t>(
        std::count_if(orders.begin(), orders.end(), [&](int o) { return o < p.order; }));
  };
  if (!delayKnown_) {
    // The furthest any of the first pictures is decoded after its turn to
    // be shown; later ones reorder the same way.
    const std::uint64_t first = ahead_.front().group;
    std::int64_t decoded = 0;
    for (const auto& p : ahead_) {
      if (p.group != first) break;
      delay_ = std::max(delay_, decoded++ - rank(p));
    }
    delayKnown_ = true;
  }
  Picture picture = std::move(ahead_.front());
  ahead_.pop_front();
  const Group& group = groups_.at(picture.group);
  const auto shown = static_cast<std::size_t>(rank(picture));
  AVPacket& packet = *picture.packet;
  if (packet.dts != AV_NOPTS_VALUE && shown < group.decodeTimes.size()) {
    const std::int64_t step = std::max<std::int64_t>(packet.duration, 1);
    packet.pts = group.decodeTimes[shown] + delay_ * step;
  }
  // A group is forgotten once its last picture has left.
  if (ahead_.empty() || ahead_.front().group != picture.group) {
    if (finished_ || !ahead_.empty()) groups_.erase(picture.group);
  }
  return std::move(picture.packet);
}

void PictureOrderTimes::clear() {
  ahead_.clear();
  groups_.clear();
  group_ = 0;
  started_ = false;
  highestOrder_ = 0;
  delay_ = 0;
  delayKnown_ = false;
  finished_ = false;
  // The parser keeps what it learnt of the stream's parameter sets; its
  // picture counting starts afresh at the next IDR picture anyway.
}

}  // namespace corvana::media
