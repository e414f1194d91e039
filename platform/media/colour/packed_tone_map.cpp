#include "platform/media/colour/packed_tone_map.h"

#include <algorithm>
#include <cstddef>

namespace corvana::media {
namespace {

// The vector instructions' minimum and maximum (the second operand when
// the two are equal), so that +0 and -0 come out as the kernel's do.
inline float lesser(float a, float b) {
  return a < b ? a : b;
}
inline float greater(float a, float b) {
  return a > b ? a : b;
}

}  // namespace

void packToneMapTable(const ToneMapTable& table, PackedToneMap& packed) {
  constexpr std::size_t count =
      static_cast<std::size_t>(ToneMapTable::kNodes) * ToneMapTable::kNodes * ToneMapTable::kNodes;
  packed.words.resize(count);
  packed.values.resize(count * 3);
  const float* node = table.nodes();
  const auto field = [](float v, float scale, int bits) {
    const float top = static_cast<float>((1 << bits) - 1);
    return static_cast<std::uint32_t>(std::clamp(v * scale + 0.5f, 0.0f, top));
  };
  for (std::size_t i = 0; i < count; ++i, node += 3) {
    const std::uint32_t y = field(node[0], 4, 10), b = field(node[1], 8, 11),
                        c = field(node[2], 8, 11);
    packed.words[i] = y | b << 10 | c << 21;
    packed.values[3 * i] = static_cast<float>(y) * 0.25f;
    packed.values[3 * i + 1] = static_cast<float>(b) * 0.125f;
    packed.values[3 * i + 2] = static_cast<float>(c) * 0.125f;
  }
}

// Step for step what toneMapRowAvx2 does in each lane, which works in
// quarter and eighth steps and scales at the end; here in code values from
// the start, which gives the same floats (see PackedToneMap). Keep the two
// in step when either changes.
void toneMapRowPacked(const PackedToneMap& packed, const float* toRgb, float* v0, float* v1,
                      float* v2, int n) {
  const float* values = packed.values.data();
  constexpr int kNodes = ToneMapTable::kNodes;
  constexpr int sx = kNodes * kNodes, sy = kNodes, sz = 1;
  constexpr float top = kNodes - 1;
  for (int i = 0; i < n; ++i) {
    const float y = v0[i], cb = v1[i], cr = v2[i];
    int index[3];
    float fraction[3];
    for (int c = 0; c < 3; ++c) {
      const float* row = toRgb + 4 * c;
      const float v = ((row[0] * y + row[1] * cb) + row[2] * cr) + row[3];
      const float x = lesser(greater(v * top, 0.0f), top);
      index[c] = std::min(static_cast<int>(x), kNodes - 2);
      fraction[c] = x - static_cast<float>(index[c]);
    }
    const float fx = fraction[0], fy = fraction[1], fz = fraction[2];
    const int base = (index[0] * kNodes + index[1]) * kNodes + index[2];
    // The tetrahedron of the cell that holds the point: its corners are
    // base, base + first, base + diagonal - last and base + diagonal,
    // weighted by the sorted fractions; chosen without branches (pictures of
    // noise would mispredict most of them).
    const int xy = fx >= fy, yz = fy >= fz, xz = fx >= fz;
    const float hi = greater(fx, greater(fy, fz));
    const float lo = lesser(fx, lesser(fy, fz));
    const float mid = (fx + (fy + fz)) - (hi + lo);
    // First x when it is the largest, else y when it beats z, else z; last
    // x when it is the smallest, else y when x beats it and z does, else z.
    const int first = sz + (xy & xz) * (sx - sz) + ((1 - xy) & yz) * (sy - sz);
    const int last = sz + (1 - (xy | xz)) * (sx - sz) + (xy & (1 - yz)) * (sy - sz);
    const float* c0 = values + 3 * base;
    const float* c1 = c0 + 3 * first;
    const float* c2 = c0 + 3 * (sx + sy + sz - last);
    const float* c3 = c0 + 3 * (sx + sy + sz);
    float* out[3] = {v0 + i, v1 + i, v2 + i};
    for (int k = 0; k < 3; ++k) {
      float v = hi * (c1[k] - c0[k]) + c0[k];
      v = mid * (c2[k] - c1[k]) + v;
      v = lo * (c3[k] - c2[k]) + v;
      *out[k] = v;
    }
  }
}

}  // namespace corvana::media
