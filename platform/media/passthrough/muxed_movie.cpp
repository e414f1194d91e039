#include "platform/media/passthrough/muxed_movie.h"

#include <algorithm>
#include <cstdint>

#include "platform/media/model/stream_time.h"
#include "platform/media/mp4/mp4_movie_finish.h"
#include "platform/media/mp4/mp4_sample_entry.h"

namespace corvana::media {
namespace {

// The track whose next packet decodes first, so that the file interleaves
// its tracks in time order.
OutputTrack* earliest(std::vector<OutputTrack>& tracks) {
  OutputTrack* best = nullptr;
  for (auto& track : tracks) {
    if (!track.next) continue;
    // Compares across differing time bases; a tie keeps the earlier track, so 1000 at 1/1000 goes
    // before a later track's 48000 at 1/48000.
    if (best == nullptr || av_compare_ts(track.next->dts, track.reader->timeBase(), best->next->dts,
                                         best->reader->timeBase()) < 0) {
      best = &track;
    }
  }
  return best;
}

// A video track planned to last longer than every other track: the file
// ends where it does. (Sound lasts to the end of what is exported, so that
// with sound the file's length never depends on the picture's last frame.)
bool endsTheMovie(const OutputTrack& track, const std::vector<OutputTrack>& tracks) {
  if (track.reader->track().track->mediaType() != MediaType::video) return false;
  const MediaTime end = track.reader->end();
  return std::all_of(tracks.begin(), tracks.end(), [&](const OutputTrack& other) {
    return &other == &track || other.reader->track().end < end;
  });
}

// The last frame of such a track stays on screen until its planned end, as
// the index-built movie holds it: a source whose frames end before the
// length it states (or a last frame whose stored duration is a single
// tick) would otherwise leave the file shorter than the command says. The
// muxer times the track's media by its last packet in decode order, and the
// movie's finish then ends the presentation exactly there.
void holdToTheEnd(AVPacket& last, const TrackPacketReader& reader, std::int64_t shown) {
  const MediaTime end = reader.end();
  if (!end.isNumeric()) return;
  const std::int64_t missing = toStreamTime(end, reader.timeBase()) - shown;
  if (missing > 0) last.duration += missing;
}

}  // namespace

Status writeMovie(int fd, const std::string& target, std::vector<OutputTrack>& tracks,
                  bool indexFirst, const std::function<void(float)>& progress) {
  // A write that failed for want of memory says so; any other failure is
  // the file's writing.
  const auto failWith = [&](int code) {
    return ff::libraryError(ff::kindOf(code, ErrorKind::writeFailed) == ErrorKind::outOfMemory
                                ? ErrorKind::outOfMemory
                                : ErrorKind::writeFailed,
                            target + ": ", code);
  };
  ff::IOContext io = ff::openFileDescriptorWriter(fd);
  ff::Output output;
  MovieFinish finish;
  const MovieMetadata metadata = openingMetadata(tracks);
  finish.userData = metadata.userData;
  if (!io || !makeOutput(tracks, metadata, output)) {
    return Error{ErrorKind::outOfMemory, target + ": out of memory"};
  }
  output->pb = io.get();
  output->flags |= AVFMT_FLAG_CUSTOM_IO;

  finish.indexFirst = indexFirst;
  MediaTime total = MediaTime::zero();
  for (const auto& track : tracks) total = std::max(total, track.reader->track().end);

  // The movie's time scale is the tool's, not each release's muxer's (1000
  // in FFmpeg 5.1, the tracks' common multiple in 9.0): the finish cuts the
  // edits to their wanted ends in it and states the media lengths from them,
  // which must come out the same whichever muxer wrote the file.
  ff::Dictionary options = ff::makeOptions({{"movie_timescale", "1000"}});
  int rc = ff::withOptions(options, [&](AVDictionary** entries) {
    return avformat_write_header(output.get(), entries);
  });
  if (rc < 0) return failWith(rc);
  const double totalSeconds = total.seconds();
  // Per track, the furthest a written frame is shown, in its time base.
  std::vector<std::int64_t> reached(tracks.size(), INT64_MIN);
  std::vector<PresentedLength> presented(tracks.size());
  while (OutputTrack* track = earliest(tracks)) {
    ff::Packet packet = std::move(track->next);
    const AVRational timeBase = track->reader->timeBase();
    const double at = static_cast<double>(packet->dts) * av_q2d(timeBase);
    // The packet after it tells whether this one is the track's last.
    CORVANA_CHECK(readNext(*track));
    std::int64_t& shown = reached[static_cast<std::size_t>(track - tracks.data())];
    shown = std::max(shown, packet->pts + packet->duration);
    if (!track->next && endsTheMovie(*track, tracks)) holdToTheEnd(*packet, *track->reader, shown);
    av_packet_rescale_ts(packet.get(), timeBase, track->stream->time_base);
    packet->stream_index = track->stream->index;
    presented[static_cast<std::size_t>(track - tracks.data())].add(packet->pts, packet->dts,
                                                                   packet->duration, packet->size);
    rc = av_write_frame(output.get(), packet.get());
    if (rc < 0) {
      // The file's own writing fails with its I/O context's error; anything
      // else is the muxer refusing what the track holds.
      if (output->pb->error < 0) return failWith(rc);
      return refusedByMuxer(*track->reader, rc);
    }
    if (totalSeconds > 0) progress(static_cast<float>(std::min(0.99, at / totalSeconds)));
  }
  rc = av_write_trailer(output.get());
  if (rc < 0) return failWith(rc);
  avio_flush(output->pb);
  if (output->pb->error < 0) return failWith(output->pb->error);

  // The muxer can take a track's packets without storing any of them: it
  // joins E-AC-3 frames of fewer than six blocks into one sample, and drops
  // what never makes up a whole one. It then leaves the track out of the
  // movie and reports nothing, and what remains would be a file without
  // that track, or without any media at all.
  Result<std::vector<std::uint32_t>> written = writtenTrackIds(fd);
  if (!written) return prefixed(target + ": ", std::move(written).takeError());
  for (const auto& track : tracks) {
    const auto id = static_cast<std::uint32_t>(track.stream->index + 1);
    if (std::find(written->begin(), written->end(), id) == written->end()) {
      return Error{ErrorKind::unsupported,
                   describeTrack(*track.reader) +
                       " cannot be stored in an MPEG-4 file: the MPEG-4 writer kept none of its "
                       "packets in the copied range"};
    }
  }

  // Known only now that every packet has been read (see TrackPacketReader::end).
  for (const auto& track : tracks) finish.trackEnds.push_back(track.reader->end());
  for (const auto& length : presented) finish.mediaLengths.push_back(length.length());
  for (const auto& track : tracks) finish.sampleEntries.push_back(track.dolbyVisionEntry);
  // The record the muxer was given, which every piece of the track shares.
  for (const auto& track : tracks) {
    finish.configurationRecords.push_back(mp4::configurationRecordOf(track.reader->parameters()));
  }

  if (Status finished = finishMovie(fd, finish); !finished) {
    return prefixed(target + ": ", std::move(finished).takeError());
  }
  return done();
}

}  // namespace corvana::media
