#pragma once
// Internal to the platform layer: a track's visual sample entry as a copy
// keeps it where the MP4 muxer would describe it otherwise: a Dolby Vision
// track's own entry type (dvh1, dvhe, dva1, dvav, dav1: the muxer writes
// its codec's plain one) and its Dolby Vision configuration record (dvcC,
// dvvC or dvwC) as the source has it (the muxer rebuilds it from the fields
// it knows, with a version of its own); and the codec's configuration
// record (avcC, hvcC, av1C) as the source has it, which newer muxers
// rewrite (an HEVC record's array completeness flags follow the entry type
// there, where older ones copy the record).

#include <cstdint>

#include "platform/media/ffmpeg/ffmpeg.h"
#include "platform/media/mp4/mp4_box.h"

namespace corvana::media::mp4 {

// The Dolby Vision configuration record box of the track's first visual
// sample entry, serialized with its header; empty when it has none.
Bytes dolbyVisionRecordOf(const Box& trak);

// The codec configuration record box (avcC, hvcC or av1C) of the track's
// first visual sample entry, serialized with its header; empty when it has
// none.
Bytes configurationRecordOf(const Box& trak);

// The same box made from a stream's set-up, where the parameters hold such
// a record whole (as the MPEG-4 and Matroska demuxers keep it); empty where
// they hold none (parameter sets in Annex B form, another codec).
Bytes configurationRecordOf(const AVCodecParameters& parameters);

// Gives the track's only sample entry the type `type`.
void setSampleEntryType(Box& trak, std::uint32_t type);

// Puts `record` (a serialized dvcC, dvvC or dvwC box) in place of the
// Dolby Vision record of the track's only sample entry; nothing changes
// when the entry has none, so that a track that keeps no record gets none.
void replaceDolbyVisionRecord(Box& trak, const Bytes& record);

// Puts `record` (a serialized avcC, hvcC or av1C box) in place of the
// record of the same type in the track's only sample entry; nothing changes
// when the entry has none of that type.
void replaceConfigurationRecord(Box& trak, const Bytes& record);

}  // namespace corvana::media::mp4
