#pragma once
// Internal to the render engine: one output of the resampling filter, the
// sum of its taps' products, computed the way the AVX2 kernel computes it
// (avx2_filter.cpp), so that every processor draws the same pixels to the
// bit: eight running sums, product k going to sum k % 8 (each product
// rounded, then added: never fused), then the eight sums added in pairs,
// ((s0 + s1) + (s2 + s3)) + ((s4 + s5) + (s6 + s7)). A float sum depends on
// its order; this one is the order of the wide kernel's lanes and its tree
// of horizontal adds.

namespace corvana::media::engine {

// Taps [0, stride) of weights `w` over samples `s`; only the first
// `available` samples are read (the rest of the stride is past the row's
// end, where the weights are 0). A tap past `available` adds +0, exactly
// what the kernel's zero weight times a sample gives.
// Products of taps [k, k + 8) into `product`.
template <class Sample>
inline void eightProducts(const Sample* s, const float* w, int k, int available, float* product) {
  if (k + 8 <= available) {
    for (int j = 0; j < 8; ++j) product[j] = w[k + j] * static_cast<float>(s[k + j]);
  } else {
    for (int j = 0; j < 8; ++j)
      product[j] = k + j < available ? w[k + j] * static_cast<float>(s[k + j]) : 0.0f;
  }
}

template <class Sample>
inline float filterDot(const Sample* s, const float* w, int stride, int available) {
  float lane[8];
  eightProducts(s, w, 0, available, lane);
  for (int k = 8; k < stride; k += 8) {
    float product[8];
    eightProducts(s, w, k, available, product);
    for (int j = 0; j < 8; ++j) lane[j] = lane[j] + product[j];
  }
  return ((lane[0] + lane[1]) + (lane[2] + lane[3])) + ((lane[4] + lane[5]) + (lane[6] + lane[7]));
}

}  // namespace corvana::media::engine
