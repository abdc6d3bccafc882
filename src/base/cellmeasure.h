// The volume of a cell and the areas of its faces (lattice vectors as rows),
// taken so that a cell whose rows cancel is judged as it is and not as
// rounding leaves it; and the carried sum that does it. A flat cell handed in
// long sheared rows (rows a, b and a + b of 1e4 to 1e5 A) has a volume that
// is a small difference of products of 1e14 A^3: in plain doubles a cell of no
// volume comes out at 1e-2 A^3, one of 1e-7 A^3 at noise. Owns no data.
#pragma once
#include <cmath>

#include "base/geometry.h"

namespace base {

// Whole numbers beyond 64 bits, for exact products of whole coefficients.
__extension__ typedef __int128 Int128;

// A sum of doubles with the rounding error of every addition carried
// alongside: the result is as good as a sum taken in twice the precision,
// so terms that cancel to their last digits leave what they really leave.
struct CarriedSum {
  double hi = 0.0, lo = 0.0;
  void add(double x) {
    const double s = hi + x, bb = s - hi;
    lo += (hi - (s - bb)) + (x - bb);
    hi = s;
  }
  void add_product(double a, double b) {  // a * b exactly, in two parts
    const double p = a * b;
    add(p);
    add(std::fma(a, b, -p));
  }
  void add_product(Int128 n, double b) {  // n below 2^106: two exact parts
    const double nh = static_cast<double>(n);
    add_product(nh, b);
    add_product(static_cast<double>(n - static_cast<Int128>(nh)), b);
  }
  double value() const { return hi + lo; }
};

// The volume |l0 . (l1 x l2)| and the areas |l1 x l2|, |l2 x l0|, |l0 x l1|.
struct CellMeasure {
  double volume = 0.0;
  double area[3] = {0.0, 0.0, 0.0};
};

// Below this share of the product of its lengths, a volume or an area taken
// in plain doubles has lost too many digits to the cancellation of its terms.
inline constexpr double kCancelledShare = 1e-6;

// From exact products: every term of the volume and of the areas' components
// is a product split exactly in two parts, and the parts are added in carried
// sums, so the result is rounded once or nearly; a cell of no volume gives 0
// or a volume some 1e-30 of the product of its lengths.
inline CellMeasure exact_cell_measure(const Mat3& lat) {
  CellMeasure m;
  CarriedSum volume;
  for (int k = 0; k < 3; ++k) {
    const Vec3 &y = lat[(k + 1) % 3], &z = lat[(k + 2) % 3];
    double a2 = 0.0;
    for (int c = 0; c < 3; ++c) {
      const int i = (c + 1) % 3, j = (c + 2) % 3;  // component c of y x z: y_i z_j - y_j z_i
      const double p = y[i] * z[j], pe = std::fma(y[i], z[j], -p);
      const double q = y[j] * z[i], qe = std::fma(y[j], z[i], -q);
      CarriedSum x;
      for (const double part : {p, pe, -q, -qe}) {
        x.add(part);
        if (k == 0) volume.add_product(lat[0][c], part);
      }
      a2 += x.value() * x.value();
    }
    m.area[k] = std::sqrt(a2);
  }
  m.volume = std::fabs(volume.value());
  return m;
}

// The volume and the areas in plain doubles, taken again from exact products
// (exact_cell_measure) where one of them is below kCancelledShare of the
// product of its lengths; the plain ones cost three cross products.
inline CellMeasure cell_measure(const Mat3& l) {
  CellMeasure m;
  double len2[3];
  for (int k = 0; k < 3; ++k) len2[k] = dot(l[k], l[k]);
  bool cancelled = false;
  for (int k = 0; k < 3; ++k) {
    const Vec3 yz = cross(l[(k + 1) % 3], l[(k + 2) % 3]);
    const double a2 = dot(yz, yz);
    cancelled = cancelled || !(a2 > kCancelledShare * kCancelledShare * len2[(k + 1) % 3] * len2[(k + 2) % 3]);
    m.area[k] = std::sqrt(a2);
  }
  m.volume = std::fabs(dot(l[0], cross(l[1], l[2])));
  if (cancelled || !(m.volume * m.volume > kCancelledShare * kCancelledShare * len2[0] * m.area[0] * m.area[0]))
    return exact_cell_measure(l);
  return m;
}

// The volume alone: the plain determinant where it stands clear of 0 against
// the product of the rows' lengths (kCancelledShare), else from exact products.
inline double cell_volume(const Mat3& l) {
  const double v = std::fabs(dot(l[0], cross(l[1], l[2])));
  const double lengths2 = dot(l[0], l[0]) * dot(l[1], l[1]) * dot(l[2], l[2]);
  if (v * v > kCancelledShare * kCancelledShare * lengths2) return v;
  return exact_cell_measure(l).volume;
}

}  // namespace base
