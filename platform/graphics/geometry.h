#pragma once

namespace corvana::graphics {

struct Size {
  double width = 0;
  double height = 0;
};

struct Point {
  double x = 0;
  double y = 0;
};

// Maps (x, y) to (a*x + c*y + tx, b*x + d*y + ty).
struct AffineTransform {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

  static AffineTransform identity() { return {}; }
  static AffineTransform scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
  static AffineTransform translation(double x, double y) { return {1, 0, 0, 1, x, y}; }

  bool isIdentity() const { return a == 1 && b == 0 && c == 0 && d == 1 && tx == 0 && ty == 0; }
  bool operator==(const AffineTransform&) const = default;
};

// first is applied first, then second.
AffineTransform concat(const AffineTransform& first, const AffineTransform& second);
Point apply(const AffineTransform& t, Point p);
// The translation is ignored, so the result may have negative components.
Size apply(const AffineTransform& t, Size s);

// Scales a picture of `source` evenly until it covers `target`, centred, so
// that the overflow is cropped equally on both sides. No change for a
// source without area.
AffineTransform fillTransform(Size source, Size target);

}  // namespace corvana::graphics
