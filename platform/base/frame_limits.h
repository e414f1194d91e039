#pragma once
// Internal to the platform layer and the render driver: the largest picture
// any part of the tool decodes, agreed by every room.

namespace corvana::base {

// The widest and tallest picture that is ever decoded. A header can claim
// anything up to 65535 x 65535; pictures beyond this bound would take
// gigabytes and are refused instead.
inline constexpr int kLargestDecodedSide = 16384;

// Whether a picture of this stored size may be decoded. Written so that a
// size that is not a number is refused too.
inline bool withinDecodingLimit(double width, double height) {
  return width <= kLargestDecodedSide && height <= kLargestDecodedSide;
}

}  // namespace corvana::base
