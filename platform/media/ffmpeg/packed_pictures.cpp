/*
 * Runs one stream's packets through libavcodec's unpacking filter, in place. `forStream` builds
 * and initialises the filter, `unpack` then takes the packets one at a time, and `clear` empties
 * the filter between runs. The filter keeps state from packet to packet, so each stream needs its
 * own.
 */
#include "platform/media/ffmpeg/packed_pictures.h"

namespace corvana::media::ff {

Result<std::unique_ptr<PackedPictures>> PackedPictures::forStream(
    const AVCodecParameters& parameters, AVRational timeBase) {
  if (parameters.codec_id != AV_CODEC_ID_MPEG4) return std::unique_ptr<PackedPictures>();
  const AVBitStreamFilter* kind = av_bsf_get_by_name("mpeg4_unpack_bframes");
  if (kind == nullptr) {
    return Error{ErrorKind::unsupported, "libavcodec lacks its mpeg4_unpack_bframes filter"};
  }
  AVBSFContext* raw = nullptr;
  if (av_bsf_alloc(kind, &raw) < 0) return outOfMemory();
  BitstreamFilter filter(raw);
  // Parameters and time base must be set before `av_bsf_init`, which reads them.
  if (avcodec_parameters_copy(filter->par_in, &parameters) < 0) return outOfMemory();
  filter->time_base_in = timeBase;
  if (const int rc = av_bsf_init(filter.get()); rc < 0) {
    if (rc == AVERROR(ENOMEM)) return outOfMemory();
    return Error{ErrorKind::damaged, "its MPEG-4 pictures cannot be unpacked: " + errorText(rc)};
  }
  return std::unique_ptr<PackedPictures>(new PackedPictures(std::move(filter)));
}

Status PackedPictures::unpack(AVPacket& packet) {
  // On success the filter takes over the packet's data and leaves `packet` blank, ready to receive
  // the result. On failure the data stays in it, so it is dropped here.
  if (const int rc = av_bsf_send_packet(filter_.get(), &packet); rc < 0) {
    av_packet_unref(&packet);
    if (rc == AVERROR(ENOMEM)) return outOfMemory();
    return Error{ErrorKind::damaged, "its MPEG-4 pictures cannot be unpacked: " + errorText(rc)};
  }
  // The filter gives one packet for each it takes.
  if (const int rc = av_bsf_receive_packet(filter_.get(), &packet); rc < 0) {
    if (rc == AVERROR(ENOMEM)) return outOfMemory();
    return Error{ErrorKind::damaged, "its MPEG-4 pictures cannot be unpacked: " + errorText(rc)};
  }
  return done();
}

void PackedPictures::clear() {
  // A flush keeps the parameters, so the filter goes on without another initialisation.
  av_bsf_flush(filter_.get());
}

}  // namespace corvana::media::ff
