/*
 * Compares the AVX2 row filter and tone-mapping kernels with their plain counterparts. Each test
 * feeds both the same seeded random input, requires equal results, and then checks the wide result
 * against a simpler calculation within a tolerance. The equality keeps output independent of the
 * processor, so a change to the arithmetic order on one side has to be made on the other too.
 */
#include "platform/media/colour/avx2_kernels.h"
#include "platform/render_engine/paint/avx2_filter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "platform/render_engine/decode/colour_conversion.h"
#include "platform/render_engine/paint/filter_dot.h"

// The kernels exist only in x86 builds.
#if CORVANA_X86_KERNELS

namespace corvana::media::engine {
namespace {

// The wide kernels against the plain loops that other processors run, on
// random inputs that also reach the row's end and the table's edges: the
// same floats to the bit, and close to the exact sums.

TEST(Avx2Kernels, FiltersSumEachOutputsTapsAsThePlainLoopDoesUpToTheRowsEnd) {
  // Asks what the processor has, not what the feature mask allows, so the kernels are also tested
  // while the mask turns them off.
  if (!(base::detectedCpuFeatures() & base::kCpuAvx2Fma)) GTEST_SKIP() << "this processor has no AVX2";
  std::mt19937 random(7);
  const int length = 301;
  std::vector<std::uint16_t> wide(length);
  std::vector<std::uint8_t> narrow(length);
  for (int i = 0; i < length; ++i) {
    wide[i] = static_cast<std::uint16_t>(random() % 1024);
    narrow[i] = static_cast<std::uint8_t>(random() % 256);
  }
  for (const int count : {1, 4, 5, 8, 12, 17, 24}) {
    // Rounds the taps up to whole groups of eight floats: 5 gives 8, 12 gives 16 and 17 gives 24.
    // The padding weights stay zero and add nothing to a sum.
    const int stride = (count + 7) / 8 * 8;
    const int outputs = 77;  // not a multiple of 8
    std::vector<int> start(outputs);
    std::vector<float> weight(static_cast<std::size_t>(outputs) * stride, 0.0f);
    // Outputs 73 to 76 start at `length - count`, so their taps end on sample 300. With 5 taps
    // they start at 296, where a full group of eight samples would run to 303, past the row.
    for (int i = 0; i < outputs; ++i) {
      // The last outputs read the row's last samples.
      start[i] = i + 4 >= outputs ? length - count : static_cast<int>(random() % (length - count));
      for (int k = 0; k < count; ++k) weight[i * stride + k] = (random() % 2001) / 1000.0f - 1;
    }
    std::vector<float> fromWide(outputs), fromNarrow(outputs);
    filterAlongAvx2(wide.data(), length, start.data(), weight.data(), stride, outputs,
                    fromWide.data());
    filterAlongAvx2(narrow.data(), length, start.data(), weight.data(), stride, outputs,
                    fromNarrow.data());
    for (int i = 0; i < outputs; ++i) {
      const float* w = weight.data() + static_cast<std::size_t>(i) * stride;
      // Exact equality holds only if both sides add and round in the same order, so `filterDot`
      // has to follow the kernel's grouping.
      EXPECT_EQ(fromWide[i], filterDot(wide.data() + start[i], w, stride, count))
          << "taps " << count << ", output " << i;
      EXPECT_EQ(fromNarrow[i], filterDot(narrow.data() + start[i], w, stride, count))
          << "taps " << count << ", output " << i;
      double expectWide = 0, expectNarrow = 0;
      for (int k = 0; k < count; ++k) {
        expectWide += weight[i * stride + k] * wide[start[i] + k];
        expectNarrow += weight[i * stride + k] * narrow[start[i] + k];
      }
      // The wide samples reach 1023 against 255 for the narrow ones, so their float rounding error
      // is larger and gets a looser bound.
      EXPECT_NEAR(fromWide[i], expectWide, 1e-2) << "taps " << count << ", output " << i;
      EXPECT_NEAR(fromNarrow[i], expectNarrow, 1e-3) << "taps " << count << ", output " << i;
    }
  }
}

TEST(Avx2Kernels, LookUpsGiveThePlainLoopsValuesAndFollowTheTable) {
  if (!(base::detectedCpuFeatures() & base::kCpuAvx2Fma)) GTEST_SKIP() << "this processor has no AVX2";
  for (const HdrTransfer transfer : {HdrTransfer::hlg, HdrTransfer::pq}) {
    SourceColour source;
    source.matrix = YuvMatrix::bt2020;
    source.bitDepth = 10;
    source.hdr.transfer = transfer;
    const auto rows = bt709RgbToYuvRows();
    const ToneMapTable table(source.hdr, {{rows[0], rows[1], rows[2]}, {16, 128, 128}});
    PackedToneMap packed;
    packToneMapTable(table, packed);
    const ColourConversion c = conversionToRgb(source);
    // Three rows of four: the coefficients for one output channel, then its offset. The check
    // below indexes it the same way.
    const float toRgb[12] = {c.m[0][0], c.m[0][1], c.m[0][2], c.offset[0],
                             c.m[1][0], c.m[1][1], c.m[1][2], c.offset[1],
                             c.m[2][0], c.m[2][1], c.m[2][2], c.offset[2]};
    // Samples over the whole 10-bit range, beyond the nominal one too.
    std::mt19937 random(11);
    const int n = 1003;
    std::vector<float> v[3];
    for (auto& plane : v) {
      plane.resize(n);
      // Gives -40 to 1059, while 10 bits hold 0 to 1023.
      for (float& s : plane) s = static_cast<float>(random() % 1100) - 40;
    }
    // Ties between the fractions too, where the tetrahedron is a choice.
    for (int i = 0; i < 40; ++i) v[1][i] = v[2][i] = 512, v[0][i] = static_cast<float>(64 + 23 * i);
    // Both kernels overwrite their planes, so the inputs are kept here for the reference and the
    // plain run gets its own copy.
    const std::vector<float> in[3] = {v[0], v[1], v[2]};
    std::vector<float> plain[3] = {v[0], v[1], v[2]};
    toneMapRowAvx2(packed, toRgb, v[0].data(), v[1].data(), v[2].data(), n);
    toneMapRowPacked(packed, toRgb, plain[0].data(), plain[1].data(), plain[2].data(), n);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(v[k], plain[k]) << "channel " << k;
    for (int i = 0; i < n; ++i) {
      const float r = toRgb[0] * in[0][i] + toRgb[1] * in[1][i] + toRgb[2] * in[2][i] + toRgb[3];
      const float g = toRgb[4] * in[0][i] + toRgb[5] * in[1][i] + toRgb[6] * in[2][i] + toRgb[7];
      const float b = toRgb[8] * in[0][i] + toRgb[9] * in[1][i] + toRgb[10] * in[2][i] + toRgb[11];
      float expect[3];
      // This looks up the original table rather than the packed one, and the matrix is applied
      // here in ordinary float steps, so the results are compared within 0.15 and not for
      // equality.
      table.lookup<3>(r, g, b, expect);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(v[k][i], expect[k], 0.15) << "pixel " << i;
    }
  }
}

}  // namespace
}  // namespace corvana::media::engine

#endif  // CORVANA_X86_KERNELS
