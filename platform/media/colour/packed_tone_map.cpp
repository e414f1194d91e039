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

void packYuvNodes(const ToneMapTable& table, std::vector<std::uint32_t>& packed) {
  constexpr std::size_t count =
      static_cast<std::size_t>(ToneMapTable::kNodes) * ToneMapTable::kNodes * ToneMapTable::kNodes;
  packed.resize(count);
  const float* node = table.nodes();
  const auto field = [](float v, float scale, int bits) {
    const float top = static_cast<float>((1 << bits) - 1);
    return static_cast<std::uint32_t>(std::clamp(v * scale + 0.5f, 0.0f, top));
  };
  for (std::size_t i = 0; i < count; ++i, node += 3) {
    packed[i] = field(node[0], 4, 10) | field(node[1], 8, 11) << 10 | field(node[2], 8, 11) << 21;
  }
}

// Step for step what toneMapRowAvx2 does in each lane: keep the two in
// step when either changes.
void toneMapRowPacked(const std::uint32_t* packed, const float* toRgb, float* v0, float* v1,
                      float* v2, int n) {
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
    // weighted by the sorted fractions.
    // Without branches: pictures of noise would mispredict most of them.
    const int xy = fx >= fy, yz = fy >= fz, xz = fx >= fz;
    const float hi = greater(fx, greater(fy, fz));
    const float lo = lesser(fx, lesser(fy, fz));
    const float mid = (fx + (fy + fz)) - (hi + lo);
    // First x when it is the largest, else y when it beats z, else z; last
    // x when it is the smallest, else y when x beats it and z does, else z.
    const int first = sz + (xy & xz) * (sx - sz) + ((1 - xy) & yz) * (sy - sz);
    const int last = sz + (1 - (xy | xz)) * (sx - sz) + (xy & (1 - yz)) * (sy - sz);
    const std::uint32_t corner[4] = {packed[base], packed[base + first],
                                     packed[base + sx + sy + sz - last],
                                     packed[base + sx + sy + sz]};
    float* out[3] = {v0 + i, v1 + i, v2 + i};
    constexpr int shift[3] = {0, 10, 21};
    constexpr std::uint32_t bits[3] = {0x3FF, 0x7FF, 0x7FF};
    constexpr float unit[3] = {0.25f, 0.125f, 0.125f};
    for (int k = 0; k < 3; ++k) {
      float c[4];
      for (int j = 0; j < 4; ++j) c[j] = static_cast<float>((corner[j] >> shift[k]) & bits[k]);
      float v = hi * (c[1] - c[0]) + c[0];
      v = mid * (c[2] - c[1]) + v;
      v = lo * (c[3] - c[2]) + v;
      *out[k] = v * unit[k];
    }
  }
}

}  // namespace corvana::media
