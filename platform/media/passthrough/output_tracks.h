#pragma once
// Internal to the platform layer: the tracks of a copy as the output sees
// them, each with its reader, its next packet and its stream, checked
// against their sources before the output file exists.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/media/ffmpeg/ffmpeg.h"
#include "platform/media/ffmpeg/ffmpeg_output.h"
#include "platform/media/passthrough/copy_sources.h"
#include "platform/media/passthrough/movie_metadata.h"
#include "platform/media/passthrough/passthrough_plan.h"
#include "platform/media/passthrough/track_packet_reader.h"

namespace corvana::media {

struct OutputTrack {
  std::unique_ptr<TrackPacketReader> reader;
  ff::Packet next;  // the track's next packet to write; null at its end
  AVStream* stream = nullptr;
  // The Dolby Vision configuration record its sources share (what a player
  // needs to show the stream as Dolby Vision rather than its base layer);
  // empty when they carry none or different ones.
  std::vector<std::uint8_t> dolbyVision;
  // The Dolby Vision sample entry its sources share (dvh1, dav1...), as a
  // box type, which the written description takes in place of the codec's
  // plain one; 0 when the track keeps its codec's own (or no record).
  std::uint32_t dolbyVisionEntry = 0;
  // TrueHD whose first written unit must open with a major sync.
  bool awaitingSync = false;
};

// "the <codec> <audio|video> of <source>", naming the track's first source.
std::string describeTrack(const TrackPacketReader& reader);

// The MP4 muxer's refusal of a track's description or packets (`rc`), as
// the error that names the track and the reason; an error of the output
// file's own writing is the caller's to name.
Error refusedByMuxer(const TrackPacketReader& reader, int rc);

// Reads the track's next packet (null at its end).
Status readNext(OutputTrack& track);

// Checks every track's sources, all before the output file exists. For the
// packet path it also finds each track's first packet and leaves out tracks
// with nothing inside the range; a movie written from the indexes gathers
// all its packets later, and leaves them out then.
Result<std::vector<OutputTrack>> openTracks(std::vector<CopyTrack>& plan,
                                            const SourceIndexes& indexes);

// The metadata of the source that opens the movie (none when it has none).
MovieMetadata openingMetadata(const std::vector<OutputTrack>& tracks);

// An MP4 muxer context with one stream per track and the movie's creation time.
bool makeOutput(std::vector<OutputTrack>& tracks, const MovieMetadata& metadata,
                ff::Output& output);

}  // namespace corvana::media
