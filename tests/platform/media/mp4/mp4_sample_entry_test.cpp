#include "platform/media/mp4/mp4_sample_entry.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/media/ffmpeg/ffmpeg_output.h"

namespace corvana::media::mp4 {
namespace {

Bytes boxOf(std::uint32_t type, const Bytes& payload) {
  Bytes box = boxHeader(type, payload.size());
  box.insert(box.end(), payload.begin(), payload.end());
  return box;
}

// One HEVC record with a VPS array of one two-byte unit; `completeness`
// is the array header's top bit, which newer muxers set by the entry type.
Bytes hevcRecord(std::uint8_t completeness) {
  Bytes record(23, 0);
  record[0] = 1;
  record[22] = 1;  // one array
  const Bytes array = {static_cast<std::uint8_t>(completeness | 0x20), 0, 1, 0, 2, 0x40, 0x01};
  record.insert(record.end(), array.begin(), array.end());
  return record;
}

// A track whose only sample entry holds `children` after its visual fields.
Box trackWith(const Bytes& children) {
  Bytes entry = boxHeader(fourcc("hev1"), 78 + children.size());
  entry.resize(entry.size() + 78, 0);
  entry.insert(entry.end(), children.begin(), children.end());
  Bytes stsd = {0, 0, 0, 0, 0, 0, 0, 1};
  stsd.insert(stsd.end(), entry.begin(), entry.end());
  return containerBox(
      fourcc("trak"),
      {containerBox(
          fourcc("mdia"),
          {containerBox(fourcc("minf"),
                        {containerBox(fourcc("stbl"), {leafBox(fourcc("stsd"), stsd)})})})});
}

Bytes withoutItsLastByte(Bytes a) {
  a.pop_back();
  return a;
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The muxer's record gives way to the source's, the boxes around it kept
// and the entry's size following; a record of another kind, or none, leaves
// the entry as the muxer wrote it.
TEST(ConfigurationRecord, TakesThePlaceOfTheMuxersOwnOfTheSameKind) {
  const Bytes dolby = boxOf(fourcc("dvcC"), Bytes(24, 7));
  const Bytes source = boxOf(fourcc("hvcC"), hevcRecord(0x80));
  Box trak = trackWith(concat(boxOf(fourcc("hvcC"), hevcRecord(0)), dolby));
  replaceConfigurationRecord(trak, source);
  EXPECT_EQ(configurationRecordOf(trak), source);
  EXPECT_EQ(dolbyVisionRecordOf(trak), dolby);
  EXPECT_EQ(trackWith(concat(source, dolby))
                .find({fourcc("mdia"), fourcc("minf"), fourcc("stbl"), fourcc("stsd")})
                ->payload,
            trak.find({fourcc("mdia"), fourcc("minf"), fourcc("stbl"), fourcc("stsd")})->payload);

  const Bytes muxers = boxOf(fourcc("hvcC"), hevcRecord(0));
  for (const Bytes& other : {boxOf(fourcc("avcC"), {1, 0x64, 0, 0x1f, 0xff, 0xe0, 0}), Bytes{}}) {
    Box kept = trackWith(muxers);
    replaceConfigurationRecord(kept, other);
    EXPECT_EQ(configurationRecordOf(kept), muxers);
  }
}

// A stream's set-up is taken for the record only where it is one, whole:
// not parameter sets in Annex B form, nor a record with more behind it.
TEST(ConfigurationRecord, IsMadeFromASetUpThatHoldsOneWhole) {
  struct Case {
    const char* name;
    AVCodecID codec;
    Bytes setUp;
    std::uint32_t type;  // of the box made, or 0 for none
  } cases[] = {
      {"hevc record", AV_CODEC_ID_HEVC, hevcRecord(0x80), fourcc("hvcC")},
      {"hevc with more behind", AV_CODEC_ID_HEVC, concat(hevcRecord(0x80), {0, 0, 0, 8}), 0},
      {"hevc cut short", AV_CODEC_ID_HEVC, withoutItsLastByte(hevcRecord(0x80)), 0},
      {"hevc annex b", AV_CODEC_ID_HEVC, concat({0, 0, 0, 1}, Bytes(30, 0x40)), 0},
      {"avc record", AV_CODEC_ID_H264, {1, 0x64, 0, 0x1f, 0xff, 0xe0, 0}, fourcc("avcC")},
      {"avc annex b", AV_CODEC_ID_H264, {0, 0, 0, 1, 0x67, 0x64, 0, 0x1f}, 0},
      {"av1 record", AV_CODEC_ID_AV1, {0x81, 0, 0x0c, 0}, fourcc("av1C")},
      {"av1 sequence header", AV_CODEC_ID_AV1, {0x0a, 0x0b, 0, 0, 0}, 0},
      {"another codec", AV_CODEC_ID_VP9, {1, 0, 0, 0, 0, 0, 0, 0}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ff::CodecParameters parameters(avcodec_parameters_alloc());
    ASSERT_TRUE(parameters);
    parameters->codec_id = c.codec;
    parameters->extradata =
        static_cast<std::uint8_t*>(av_mallocz(c.setUp.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    ASSERT_NE(parameters->extradata, nullptr);
    std::memcpy(parameters->extradata, c.setUp.data(), c.setUp.size());
    parameters->extradata_size = static_cast<int>(c.setUp.size());
    const Bytes made = configurationRecordOf(*parameters);
    EXPECT_EQ(made, c.type == 0 ? Bytes{} : boxOf(c.type, c.setUp));
  }
}

}  // namespace
}  // namespace corvana::media::mp4
