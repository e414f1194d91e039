#pragma once

#include <cstdint>
#include <vector>

namespace corvana::graphics {

// Blurs an 8-bit coverage mask (width * height bytes, rows packed) in place
// with a true Gaussian of standard deviation `sigma` pixels; outside the mask
// counts as zero coverage. A sigma of zero or less leaves the mask unchanged.
void gaussianBlur(std::vector<std::uint8_t>& mask, int width, int height, double sigma);

}  // namespace corvana::graphics
