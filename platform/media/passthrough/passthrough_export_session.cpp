#include "platform/media/passthrough/passthrough_export_session.h"

#include <functional>
#include <new>
#include <optional>
#include <vector>

#include "platform/files/output_file.h"
#include "platform/media/passthrough/copy_sources.h"
#include "platform/media/passthrough/mp4_passthrough_writer.h"
#include "platform/media/passthrough/muxed_movie.h"
#include "platform/media/passthrough/output_tracks.h"
#include "platform/media/passthrough/passthrough_plan.h"
#include "platform/media/passthrough/track_packet_reader.h"

namespace corvana::media {
namespace {

// Moves the range's start back to the start of the video frame on screen at
// that time, so that the copy opens with that very frame: players drop a
// frame that begins before the edit list's start even though it is still on
// screen there. Only onto a frame that is still on screen (video can end, or
// pause, before the start) and by no more than the stream's frames usually
// last (a slow-motion recording's first frame can last a third of a
// second): the copy then lasts what the command prints, give or take a
// frame.
Status alignStartToShownFrame(const Composition& composition, TimeRange& range,
                              const SourcePacketsOpener& open) {
  const auto videos = composition.tracks(MediaType::video);
  if (videos.empty() || !range.start.isNumeric()) return done();
  for (const auto& segment : videos.front()->segments()) {
    if (!(segment.target.start <= range.start && range.start < segment.target.end())) continue;
    if (segment.isEmpty()) return done();
    const MediaTime sourceTime = segment.sourceRange.start + (range.start - segment.target.start);
    CORVANA_TRY(found,
                frameStartAtOrBefore(*segment.source, segment.sourceTrackIndex, sourceTime, open));
    if (!found || !(found->start < sourceTime)) return done();
    const MediaTime back = sourceTime - found->start;
    if (MediaTime::zero() < found->duration && !(back < found->duration)) return done();
    if (MediaTime::zero() < found->typicalDuration && found->typicalDuration < back) return done();
    const MediaTime start = std::max(segment.target.start, range.start - back);
    range = {start, range.end() - start};
    return done();
  }
  return done();
}

std::string nothingToExport(const Composition& composition, const std::optional<TimeRange>& range) {
  // A composition without any media is what a source without usable
  // timestamps (a raw stream) gives.
  if (composition.duration() == MediaTime::zero()) {
    return "there is no audio or video with known timing to export";
  }
  if (!range) return "there is no audio or video to export";
  return "there is no audio or video between " + formatSeconds(range->start.seconds()) + " s and " +
         formatSeconds(range->end().seconds()) + " s";
}

// The whole copy: checks, plan, then the movie from the indexes or packet by
// packet, committed under its name only when complete.
Status copyComposition(const ExportSettings& settings, const std::function<void(float)>& progress) {
  const Composition& composition = *settings.composition;
  const std::string& target = settings.outputPath;
  CORVANA_CHECK(files::checkOutput(target));
  SourceIndexes indexes;
  CORVANA_CHECK(indexes.build(composition));
  std::optional<TimeRange> range = settings.timeRange;
  if (range) {
    CORVANA_CHECK(alignStartToShownFrame(composition, *range, indexes.opener()));
  }
  CORVANA_TRY(plan, planCopy(composition, range));
  CORVANA_TRY(tracks, openTracks(plan, indexes));
  IndexedMovie movie;
  if (indexes.complete()) {
    // Every sample is known before the file exists; tracks with nothing to
    // copy are left out as the packet path leaves them out.
    std::vector<TrackPacketReader*> readers;
    for (const auto& track : tracks) readers.push_back(track.reader.get());
    CORVANA_CHECK(movie.gather(readers));
    std::vector<OutputTrack> kept;
    for (std::size_t i : movie.tracks()) kept.push_back(std::move(tracks[i]));
    tracks = std::move(kept);
  }
  if (tracks.empty()) return Error{ErrorKind::refused, nothingToExport(composition, range)};

  CORVANA_TRY(file, files::TemporaryOutput::create(target));
  if (indexes.complete()) {
    // Written from the indexes, the index always comes first; a caller that
    // does not ask for that gets it anyway.
    const MovieMetadata metadata = openingMetadata(tracks);
    const auto describe = [&](ff::Output& output) { return makeOutput(tracks, metadata, output); };
    std::vector<std::uint32_t> entries;
    for (const auto& track : tracks) entries.push_back(track.dolbyVisionEntry);
    CORVANA_CHECK(movie.write(file.fd(), target, describe, entries, metadata.userData, progress));
  } else {
    CORVANA_CHECK(writeMovie(file.fd(), target, tracks, settings.optimizeForNetwork, progress));
  }
  return file.commit();
}

}  // namespace

PassthroughExportSession::PassthroughExportSession(std::shared_ptr<const Composition> composition)
    : ExportSession(std::move(composition)) {}

ExportSession::Job PassthroughExportSession::makeJob() const {
  return copyComposition;
}

std::unique_ptr<ExportSession> makePassthroughExportSession(
    std::shared_ptr<const Composition> composition) {
  if (!composition) return nullptr;
  // Nothing on the calling thread catches exceptions, and the session's
  // constructor throws none: memory that cannot be had gives a null session,
  // which the caller reports. The worker thread catches what its job throws.
  return std::unique_ptr<ExportSession>(new (std::nothrow)
                                            PassthroughExportSession(std::move(composition)));
}

}  // namespace corvana::media
