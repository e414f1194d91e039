/*
 * Builds the sample tables of an unfragmented movie and all the bytes that precede its media data.
 * layoutMovie first has placeChunks turn the interleaving order into chunks with offsets relative
 * to the media data. It then rebuilds the index until its size agrees with the absolute offsets
 * written in it, and serializes file type, index and mdat header. sampleTableBoxes makes one
 * track's tables from its samples and chunks, so both must describe the same samples in the same
 * order.
 */
#include "platform/media/mp4/mp4_sample_tables.h"

#include <algorithm>

namespace corvana::media::mp4 {
namespace {

// One version byte, three zero flag bytes and the entry count: the 8 bytes that most tables here
// begin with.
Bytes fullBoxStart(int version, std::uint32_t entries) {
  Bytes payload;
  appendBig(payload, 1, static_cast<std::uint64_t>(version));
  appendBig(payload, 3, 0);
  appendBig(payload, 4, entries);
  return payload;
}

// Runs of equal values as (count, value) pairs.
template <typename Value, typename Get>
std::vector<std::pair<std::uint32_t, Value>> runs(std::size_t count, Get get) {
  std::vector<std::pair<std::uint32_t, Value>> result;
  for (std::size_t i = 0; i < count; ++i) {
    const Value value = get(i);
    // Only neighbours are joined: 1024, 1024, 512, 1024 gives (2, 1024), (1, 512), (1, 1024). No
    // samples give no runs.
    if (!result.empty() && result.back().second == value) {
      ++result.back().first;
    } else {
      result.emplace_back(1, value);
    }
  }
  return result;
}

Box timeToSample(const std::vector<TableSample>& samples) {
  const auto entries =
      runs<std::uint32_t>(samples.size(), [&](std::size_t i) { return samples[i].duration; });
  Bytes payload = fullBoxStart(0, static_cast<std::uint32_t>(entries.size()));
  for (const auto& [count, duration] : entries) {
    appendBig(payload, 4, count);
    appendBig(payload, 4, duration);
  }
  return leafBox(fourcc("stts"), std::move(payload));
}

// Lists the sync samples by number, counted from 1: indexes 0 and 30 are stored as 1 and 31.
Box syncSamples(const std::vector<TableSample>& samples) {
  std::vector<std::uint32_t> numbers;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (samples[i].sync) numbers.push_back(static_cast<std::uint32_t>(i + 1));
  }
  Bytes payload = fullBoxStart(0, static_cast<std::uint32_t>(numbers.size()));
  for (std::uint32_t n : numbers) appendBig(payload, 4, n);
  return leafBox(fourcc("stss"), std::move(payload));
}

Box compositionOffsets(const std::vector<TableSample>& samples) {
  const auto entries = runs<std::int32_t>(
      samples.size(), [&](std::size_t i) { return samples[i].compositionOffset; });
  // Version 1 reads the offsets as signed; version 0 is what most readers
  // expect when none is negative.
  const bool negative = std::any_of(samples.begin(), samples.end(),
                                    [](const TableSample& s) { return s.compositionOffset < 0; });
  Bytes payload = fullBoxStart(negative ? 1 : 0, static_cast<std::uint32_t>(entries.size()));
  for (const auto& [count, offset] : entries) {
    appendBig(payload, 4, count);
    // The cast keeps the two's complement bits, so -512 is stored as 0xfffffe00 and read back as
    // signed under version 1.
    appendBig(payload, 4, static_cast<std::uint32_t>(offset));
  }
  return leafBox(fourcc("ctts"), std::move(payload));
}

Box sampleToChunk(const std::vector<Chunk>& chunks) {
  // (first chunk, samples per chunk), one entry where the count changes.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    // An entry holds until the next one's first chunk, counted from 1. Chunks of 5, 5 and 3
    // samples give (1, 5) and (3, 3).
    if (entries.empty() || entries.back().second != chunks[i].samples) {
      entries.emplace_back(static_cast<std::uint32_t>(i + 1), chunks[i].samples);
    }
  }
  Bytes payload = fullBoxStart(0, static_cast<std::uint32_t>(entries.size()));
  for (const auto& [first, count] : entries) {
    appendBig(payload, 4, first);
    appendBig(payload, 4, count);
    appendBig(payload, 4, 1);  // the one sample description
  }
  return leafBox(fourcc("stsc"), std::move(payload));
}

Box sampleSizes(const std::vector<TableSample>& samples) {
  const bool constant =
      !samples.empty() && std::all_of(samples.begin(), samples.end(), [&](const TableSample& s) {
        return s.size == samples.front().size;
      });
  Bytes payload;
  // Version and flags only: in stsz the common size stands before the sample count, so
  // fullBoxStart does not fit. Three samples of 4 bytes are stored as size 4, count 3 and no list;
  // differing sizes are stored as size 0, the count and one size per sample.
  appendBig(payload, 4, 0);
  appendBig(payload, 4, constant ? samples.front().size : 0);
  appendBig(payload, 4, samples.size());
  if (!constant) {
    for (const auto& s : samples) appendBig(payload, 4, s.size);
  }
  return leafBox(fourcc("stsz"), std::move(payload));
}

Box chunkOffsets(const std::vector<Chunk>& chunks) {
  // The entries of a table share one width, so a single offset beyond 32 bits makes all of them 8
  // bytes wide.
  const bool wide = std::any_of(chunks.begin(), chunks.end(),
                                [](const Chunk& c) { return c.offset > 0xffffffffu; });
  const int width = wide ? 8 : 4;
  Bytes payload = fullBoxStart(0, static_cast<std::uint32_t>(chunks.size()));
  for (const auto& c : chunks) appendBig(payload, width, c.offset);
  return leafBox(fourcc(wide ? "co64" : "stco"), std::move(payload));
}

struct PlacedChunk {
  // Index of the chunk's first sample within its track, counted from 0.
  std::uint32_t firstSample;
  std::uint32_t samples;
  std::uint64_t offset;  // from the start of the media data's payload
};

// Chunks of each track, in sample order, with offsets relative to the media
// data; false unless `order` places every sample once.
bool placeChunks(const std::vector<std::vector<TableSample>>& samples,
                 const std::vector<SamplePlace>& order,
                 std::vector<std::vector<PlacedChunk>>& chunks, std::uint64_t& dataSize) {
  // A chunk grows while the order stays on one track and takes its next sample. With sizes of 100
  // for track 0 and 50 for track 1, the order 0/0, 0/1, 1/0, 0/2 gives track 0 chunks at 0 (two
  // samples) and 250 (one), and track 1 a chunk at 200.
  chunks.assign(samples.size(), {});
  std::vector<std::vector<bool>> seen(samples.size());
  for (std::size_t t = 0; t < samples.size(); ++t) seen[t].assign(samples[t].size(), false);
  std::uint64_t offset = 0;
  const PlacedChunk* last = nullptr;
  std::uint32_t lastTrack = 0;
  for (const auto& place : order) {
    if (place.track >= samples.size() || place.sample >= samples[place.track].size() ||
        seen[place.track][place.sample]) {
      return false;
    }
    seen[place.track][place.sample] = true;
    auto& list = chunks[place.track];
    if (last != nullptr && lastTrack == place.track &&
        last->firstSample + last->samples == place.sample) {
      ++list.back().samples;
    } else {
      list.push_back({place.sample, 1, offset});
    }
    // Set again after each step, because push_back may have moved the list that last pointed into.
    last = &list.back();
    lastTrack = place.track;
    offset += samples[place.track][place.sample].size;
  }
  // The loop above has refused unknown and repeated samples; this finds the ones that were left
  // out.
  for (const auto& track : seen) {
    if (std::find(track.begin(), track.end(), false) != track.end()) return false;
  }
  // The chunks were gathered in file order, but the tables count samples through the chunks in
  // sequence. If the order places sample 2 of a track before 0 and 1, its chunk must still be
  // listed after theirs.
  for (auto& list : chunks) {
    std::sort(list.begin(), list.end(), [](const PlacedChunk& a, const PlacedChunk& b) {
      return a.firstSample < b.firstSample;
    });
  }
  dataSize = offset;
  return true;
}

}  // namespace

std::vector<Box> sampleTableBoxes(const std::vector<TableSample>& samples,
                                  const std::vector<Chunk>& chunks) {
  std::vector<Box> boxes;
  boxes.push_back(timeToSample(samples));
  // A missing stss means that every sample is a sync sample, and a missing ctts that none is shown
  // later than decoded, so each is written only when it says something else.
  if (!std::all_of(samples.begin(), samples.end(), [](const TableSample& s) { return s.sync; })) {
    boxes.push_back(syncSamples(samples));
  }
  if (std::any_of(samples.begin(), samples.end(),
                  [](const TableSample& s) { return s.compositionOffset != 0; })) {
    boxes.push_back(compositionOffsets(samples));
  }
  boxes.push_back(sampleToChunk(chunks));
  boxes.push_back(sampleSizes(samples));
  boxes.push_back(chunkOffsets(chunks));
  return boxes;
}

Result<MovieLayout> layoutMovie(const Box& ftyp, Box moov,
                                const std::vector<std::vector<TableSample>>& samples,
                                const std::vector<SamplePlace>& order) {
  const auto wrong = [](const char* what) { return Error{ErrorKind::writeFailed, what}; };
  std::vector<std::vector<PlacedChunk>> placed;
  std::uint64_t dataSize = 0;
  if (!placeChunks(samples, order, placed, dataSize)) {
    return wrong("the media data does not hold every sample exactly once");
  }
  std::vector<Box*> tables;
  for (auto& box : moov.children) {
    if (box.type != fourcc("trak")) continue;
    Box* stbl = box.find({fourcc("mdia"), fourcc("minf"), fourcc("stbl")});
    if (stbl == nullptr) return wrong("a track has no sample table");
    tables.push_back(stbl);
  }
  // build indexes samples and placed by the position of each trak and uses its stbl unchecked, so
  // both have to be settled here.
  if (tables.size() != samples.size()) return wrong("the movie's tracks do not match its samples");

  // Depends only on the amount of media data, so it stays the same while the index is being sized.
  const Bytes mdatHeader = boxHeader(fourcc("mdat"), dataSize);
  const std::uint64_t ftypSize = serializedSize(ftyp);
  // The chunk offsets depend on the index's size, which grows when a table
  // needs 64-bit offsets; settle it before writing anything.
  const auto build = [&](std::uint64_t dataStart) {
    // Starts from the untouched moov each time; otherwise every round would insert another set of
    // tables.
    Box trial = moov;
    std::size_t t = 0;
    for (auto& box : trial.children) {
      if (box.type != fourcc("trak")) continue;
      std::vector<Chunk> chunks;
      chunks.reserve(placed[t].size());
      for (const auto& c : placed[t]) chunks.push_back({dataStart + c.offset, c.samples});
      Box* stbl = box.find({fourcc("mdia"), fourcc("minf"), fourcc("stbl")});
      auto at = std::find_if(stbl->children.begin(), stbl->children.end(),
                             [](const Box& b) { return b.type == fourcc("stsd"); });
      // The tables go right after the sample descriptions, or first if there are none.
      at = at == stbl->children.end() ? stbl->children.begin() : at + 1;
      std::vector<Box> boxes = sampleTableBoxes(samples[t], chunks);
      stbl->children.insert(at, std::make_move_iterator(boxes.begin()),
                            std::make_move_iterator(boxes.end()));
      ++t;
    }
    return trial;
  };
  // The first guess uses the index built with offsets from 0, the smallest it can be. Say that
  // gives a start of 5048 and the last chunk lies at 4294965000: the sum passes 4294967295, so a
  // table of 100 chunks widens by 400 bytes. The next start is 5448, the rebuilt index keeps its
  // size and the loop ends.
  std::uint64_t dataStart = ftypSize + serializedSize(build(0)) + mdatHeader.size();
  Box built = build(dataStart);
  for (;;) {
    const std::uint64_t start = ftypSize + serializedSize(built) + mdatHeader.size();
    if (start == dataStart) break;
    dataStart = start;
    built = build(dataStart);
  }

  MovieLayout layout;
  serialize(ftyp, layout.head);
  serialize(built, layout.head);
  // The head ends with the mdat header, so its length is the dataStart the offsets were built on.
  // The media data has to follow it directly, in the sequence given by order.
  layout.head.insert(layout.head.end(), mdatHeader.begin(), mdatHeader.end());
  layout.mediaDataSize = dataSize;
  return layout;
}

}  // namespace corvana::media::mp4
