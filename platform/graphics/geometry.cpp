/*
 * Composes and applies affine maps that treat points as row vectors, so a product reads from left
 * to right in the order of application; fillTransform builds its result that way, a scale followed
 * by a shift.
 */
#include "platform/graphics/geometry.h"

namespace corvana::graphics {

AffineTransform concat(const AffineTransform& t1, const AffineTransform& t2) {
  return {t1.a * t2.a + t1.b * t2.c,           t1.a * t2.b + t1.b * t2.d,
          t1.c * t2.a + t1.d * t2.c,           t1.c * t2.b + t1.d * t2.d,
          t1.tx * t2.a + t1.ty * t2.c + t2.tx, t1.tx * t2.b + t1.ty * t2.d + t2.ty};
}

Point apply(const AffineTransform& t, Point p) {
  return {t.a * p.x + t.c * p.y + t.tx, t.b * p.x + t.d * p.y + t.ty};
}

Size apply(const AffineTransform& t, Size s) {
  return {t.a * s.width + t.c * s.height, t.b * s.width + t.d * s.height};
}

AffineTransform fillTransform(Size source, Size target) {
  if (!(source.width > 0) || !(source.height > 0)) return AffineTransform::identity();
  const double rx = target.width / source.width;
  const double ry = target.height / source.height;
  // Filling 1080x1080 from 1920x1080 gives ratios 0.5625 and 1, so s is 1 and tx is -420.
  const double s = rx <= ry ? ry : rx;
  const double tx = (target.width - s * source.width) * 0.5;
  const double ty = (target.height - s * source.height) * 0.5;
  return concat(AffineTransform::scale(s, s), AffineTransform::translation(tx, ty));
}

}  // namespace corvana::graphics
