#pragma once
// Internal to the platform layer: the samples that the movie fragments of a
// fragmented MPEG-4 file list (moof: track fragments, their run tables and
// the defaults the movie box sets in mvex), as the file stores them.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/media/ffmpeg/patched_input.h"
#include "platform/media/mp4/mp4_box.h"

namespace corvana::media::mp4 {

// One sample as an index lists it: where its bytes are, its decode time as
// stored (in the track's timescale), how long it lasts, how much later it is
// shown than decoded, and whether decoding may start at it.
struct ListedSample {
  std::int64_t pos = 0;
  std::uint32_t size = 0;
  std::int64_t decodeTime = 0;
  std::uint32_t duration = 0;
  std::int32_t compositionOffset = 0;
  bool sync = false;
};

// A top-level box of the file; `header` is the length of its own header.
struct BoxPlace {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t header = 8;
};

// The file's top-level boxes that hold its index: the one movie box, the
// movie fragments (moof) that list the samples the movie box leaves out, and
// the media data boxes (mdat) that hold the samples, in file order. A last
// media data box cut short by the end of the file keeps the length it states.
struct IndexBoxes {
  BoxPlace movie;
  std::vector<BoxPlace> fragments;
  std::vector<BoxPlace> mediaData;
};

Result<IndexBoxes> findIndexBoxes(const ff::ReadAt& read, std::uint64_t fileSize);

// Samples of one track that no media data box holds: where its fragment put
// them.
struct StraySamples {
  std::uint32_t trackID = 0;
  std::uint64_t from = 0;
  std::uint64_t to = 0;
};

// Where the fragments' samples turned out to be. Some writers give a track
// fragment an absolute base offset counted as if a box before the movie
// fragments (a large uuid box after ftyp) were not there: its samples then
// lie outside every media data box, while counted from the movie fragment,
// as most writers count them, they fit. Such fragments are read from their
// movie fragment; `corrections` says which, by the file offset of each base
// offset field and the base read in its place.
struct FragmentPlaces {
  struct Correction {
    std::uint64_t field = 0;
    std::uint64_t base = 0;
  };
  std::vector<Correction> corrections;
  // Samples that lie outside the media data either way; reading stopped.
  std::optional<StraySamples> stray;
};

// Reads the movie fragments of `boxes`, in file order, and appends their
// samples to `tracks` by track ID. A fragment without a decode time (tfdt)
// follows on from the end of the track's samples before it. `moov` is the
// movie box, whose movie-extends box (mvex) has the tracks' default sample
// values. Every sample must lie inside a media data box; `places` (when
// given) learns which fragments are read from their movie fragment, or
// which samples lie outside the media data, when the error is that.
Status readFragments(const ff::ReadAt& read, const IndexBoxes& boxes, std::uint64_t fileSize,
                     const Box& moov, std::map<std::uint32_t, std::vector<ListedSample>>& tracks,
                     FragmentPlaces* places = nullptr);

// What stray samples are, in words that name their track.
std::string strayMessage(const Box& moov, const StraySamples& stray);

// The bytes a demuxer must read differently so that it finds a fragmented
// file's samples where they are (the corrected base offsets), for
// ff::openInput; nothing for any other file or one whose fragments cannot
// be read (the index then says why). Fails, naming the track, when samples
// lie outside the media data whichever way their offsets are counted.
Result<std::vector<ff::BytePatch>> fragmentBasePatches(const ff::ReadAt& read,
                                                       std::uint64_t fileSize);

}  // namespace corvana::media::mp4
