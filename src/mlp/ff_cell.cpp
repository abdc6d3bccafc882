/*
 * Turns derivatives by the six strain components into derivatives by cell lengths and angles in
 * degrees, and converts a cell between parameter and matrix form. The chain rule runs backwards
 * here: the 6x6 matrix of parameter derivatives by strain is built first, then inverted and
 * applied to the strain derivatives. The lengths and angles passed in must belong to the same cell
 * matrix, whose columns are the lattice vectors.
 */
#include "mlp/ff_cell.h"

#include <cmath>
#include <iostream>

#include "base/basemath.h"
#include "base/textio.h"
#include "mlp/ff_linalg.h"

namespace mlp::ff {

namespace {

// u . E_k v for the symmetric unit strain of component k (xx, yy, zz, yz, xz, xy).
double strained_dot(const base::Vec3& u, int k, const base::Vec3& v) {
  switch (k) {
    case 0: return u[0] * v[0];
    case 1: return u[1] * v[1];
    case 2: return u[2] * v[2];
    // A shear strain puts 0.5 in both off-diagonal places, so u = v = (0, 1, 1) gives 1.
    case 3: return 0.5 * (u[1] * v[2] + u[2] * v[1]);
    case 4: return 0.5 * (u[0] * v[2] + u[2] * v[0]);
    default: return 0.5 * (u[0] * v[1] + u[1] * v[0]);
  }
}

base::Vec3 column(const base::Mat3& m, int j) { return {m[0][j], m[1][j], m[2][j]}; }

}  // namespace

bool setcellderv3d(const base::Mat3& cell, const cell_params& par, double* cderv, bool /*spare_flag*/, bool lcos,
                   bool linvert) {
  const base::Vec3 c1 = column(cell, 0), c2 = column(cell, 1), c3 = column(cell, 2);
  const double a = par[0], b = par[1], c = par[2];
  auto D = [&](int k, int p) -> double& { return cderv[k + 6 * p]; };
  for (int k = 0; k < 6; ++k) {
    D(k, 0) = strained_dot(c1, k, c1) / a;
    D(k, 1) = strained_dot(c2, k, c2) / b;
    D(k, 2) = strained_dot(c3, k, c3) / c;
  }
  const double cosa = base::dot(c2, c3) / (b * c);
  const double cosb = base::dot(c1, c3) / (a * c);
  const double cosg = base::dot(c1, c2) / (a * b);
  for (int k = 0; k < 6; ++k) {
    // Quotient rule on cos = c2.c3 / (b c); the factor 2 holds because the strain is symmetric and
    // moves both vectors.
    D(k, 3) = 2.0 * strained_dot(c2, k, c3) / (b * c) - cosa * (D(k, 1) / b + D(k, 2) / c);
    D(k, 4) = 2.0 * strained_dot(c1, k, c3) / (a * c) - cosb * (D(k, 0) / a + D(k, 2) / c);
    D(k, 5) = 2.0 * strained_dot(c1, k, c2) / (a * b) - cosg * (D(k, 0) / a + D(k, 1) / b);
  }
  if (!lcos) {
    for (int p = 3; p < 6; ++p) {
      // d(angle)/d(cos) = -1/sin, rescaled to degrees: about -57.3 at 90 degrees, unbounded
      // towards 0 or 180.
      const double s = -1.0 / (std::sin(par[p] * kRadPerDeg) * kRadPerDeg);
      for (int k = 0; k < 6; ++k) D(k, p) *= s;
    }
  }
  if (linvert) {
    double wrk[12];
    if (!matrix_inversion(cderv, 6, 6, wrk)) {
      std::cout << " failure to invert cell-strain matrix in cellderv" << textio::free_int(0) << '\n';
      return false;
    }
  }
  return true;
}

bool celldrv(const base::Mat3& cell, const cell_params& par, const std::array<double, 6>& strain_derv,
             std::array<double, 6>& cell_derv) {
  cell_derv.fill(0.0);
  double cderv[36];
  const bool ok = setcellderv3d(cell, par, cderv, false, false, true);
  // After inversion the parameter is the fast index. The sums are formed even when inversion
  // failed, so check the result first.
  for (int p = 0; p < 6; ++p)
    for (int k = 0; k < 6; ++k) cell_derv[p] += cderv[p + 6 * k] * strain_derv[k];
  return ok;
}

void lat2matrix(cell_params& par, base::Mat3& m, int flag) {
  // The shared lattice conversion works in radians; the optimiser's degrees use
  // its own factor.
  if (flag == 1) {
    // Changes the caller's angles, which stay in radians on return.
    for (int p = 3; p < 6; ++p) par[p] *= kRadPerDeg;
    base::lat2matrix(par, m, 1);
    return;
  }
  base::lat2matrix(par, m, 2);
  for (int p = 3; p < 6; ++p) par[p] *= kDegPerRad;
}

}  // namespace mlp::ff
