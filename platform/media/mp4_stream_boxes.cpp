/*
 * Has the MP4 muxer write a header into memory, parses it back into boxes and moves the stream
 * descriptions into the caller's struct. The header call must come first, since both the bytes and
 * the streams' final time bases come from it. A failure sets the error text and returns false.
 */
#include "platform/media/mp4_stream_boxes.h"

#include "platform/media/ffmpeg_output.h"

namespace corvana::media::mp4 {

bool describeStreams(AVFormatContext* output, StreamBoxes& boxes, std::string& error) {
  ff::DynamicBuffer buffer = ff::openDynamicBuffer();
  if (!buffer) {
    error = "out of memory";
    return false;
  }
  // Asked for an empty movie box, the muxer writes its whole description of
  // the streams with the header, before any sample.
  AVDictionary* raw = nullptr;
  av_dict_set(&raw, "movflags", "empty_moov", 0);
  std::unique_ptr<AVDictionary, ff::DictionaryDeleter> options(raw);
  output->pb = buffer.get();
  output->flags |= AVFMT_FLAG_CUSTOM_IO;
  // The header call frees this dictionary and leaves one of unused entries in its place, so
  // ownership is given up before it and taken back after.
  raw = options.release();
  const int rc = avformat_write_header(output, &raw);
  options.reset(raw);
  // Closed and detached before rc is checked, so that a failed header leaves no pointer to the
  // buffer either.
  const Bytes bytes = ff::takeDynamicBuffer(std::move(buffer));
  output->pb = nullptr;
  if (rc < 0) {
    error = ff::errorText(rc);
    return false;
  }

  std::vector<Box> top;
  Box* moov = nullptr;
  if (parseBoxes(bytes.data(), bytes.size(), top)) {
    for (auto& box : top) {
      if (box.type == fourcc("moov")) moov = &box;
    }
  }
  if (moov == nullptr) {
    error = "the muxer wrote no movie description";
    return false;
  }
  // A reused struct may still hold an earlier udta, which the loop replaces only if the muxer
  // wrote one.
  boxes.tracks.clear();
  boxes.userData.reset();
  bool header = false;
  for (auto& box : moov->children) {
    if (box.type == fourcc("mvhd")) {
      boxes.movieHeader = std::move(box);
      header = true;
    } else if (box.type == fourcc("udta")) {
      boxes.userData = std::move(box);
    } else if (box.type == fourcc("trak")) {
      Box* stbl = box.find({fourcc("mdia"), fourcc("minf"), fourcc("stbl")});
      if (stbl == nullptr || stbl->child(fourcc("stsd")) == nullptr) {
        error = "the muxer wrote a track without a sample description";
        return false;
      }
      // Sample tables and edits are the caller's to write.
      std::erase_if(stbl->children, [](const Box& b) { return b.type != fourcc("stsd"); });
      std::erase_if(box.children, [](const Box& b) { return b.type == fourcc("edts"); });
      boxes.tracks.push_back(std::move(box));
    }
  }
  // Tracks and time bases are matched by index, so each stream needs its trak.
  if (!header || boxes.tracks.size() != output->nb_streams) {
    error = "the muxer's movie description is incomplete";
    return false;
  }
  boxes.timeBases.clear();
  for (unsigned i = 0; i < output->nb_streams; ++i) {
    boxes.timeBases.push_back(output->streams[i]->time_base);
  }
  return true;
}

}  // namespace corvana::media::mp4
