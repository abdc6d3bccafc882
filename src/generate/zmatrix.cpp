/*
 * Builds Cartesian atom positions from z-matrix rows, and measures dihedral angles in the same
 * sense. zmatrix2cartesian first makes the shared molinfomodule tables large enough, then walks
 * types, molecules and atoms, drawing the free internal coordinates and copying the row used into
 * the per-molecule tables. The first atom comes from the molecule's fractional position; later
 * ones go through spherical2cartesian, which needs their reference atoms already placed. Atom
 * order therefore matters: a z-matrix row may refer only to atoms before it.
 */
#include "generate/zmatrix.h"

#include <algorithm>
#include <cmath>

#include "base/basemath.h"
#include "base/random.h"
#include "input/molinfomodule.h"

// The vector operators of base::Vec3 (a std::array, so not found by argument lookup).
using base::operator+;
using base::operator-;
using base::operator*;

namespace {

using base::kPi;

// A unit vector perpendicular to the unit vector d.
base::Vec3 any_perpendicular(const base::Vec3& d) {
  // Takes the axis along which d is smallest. For a unit vector that component squared is at most
  // 1/3, so the cross product is at least sqrt(2/3) long and the division below stays well
  // conditioned. For d = (0, 0, 1) k is 0 and the result is (0, 1, 0).
  const int k = std::fabs(d[0]) <= std::fabs(d[1]) ? (std::fabs(d[0]) <= std::fabs(d[2]) ? 0 : 2)
                                                   : (std::fabs(d[1]) <= std::fabs(d[2]) ? 1 : 2);
  base::Vec3 axis{};
  axis[k] = 1.0;
  const base::Vec3 w = base::cross(d, axis);
  return (1.0 / base::length(w)) * w;
}

}  // namespace

void spherical2cartesian(double r, double theta, double phi, zmat_refs& ref, double& x, double& y, double& z,
                         int n) {
  if (n <= 0) return;
  if (n == 1) {
    x = r;
    y = theta;
    z = phi;
    return;
  }
  const double st = std::sin(theta), ct = std::cos(theta);
  const double sp = std::sin(phi), cp = std::cos(phi);
  if (n == 2) {
    x = ref[0][0] + r * st * cp;
    y = ref[0][1] + r * st * sp;
    z = ref[0][2] + r * ct;
    return;
  }
  // A third atom has no third reference, so a fixed point, not an offset from the bond, sets its
  // dihedral plane.
  if (n == 3) ref[2] = {0.0, 0.0, 1.0};
  // d points from ref[1] to ref[0], w is normal to the reference plane, and m is the part of that
  // plane perpendicular to d, on the side of ref[2].
  const base::Vec3 b = ref[0] - ref[1];
  const double lb = base::length(b);
  const base::Vec3 d = (1.0 / lb) * b;
  const base::Vec3 u = ref[2] - ref[1];
  base::Vec3 w = base::cross(d, u);
  const double lw = base::length(w);
  // A reference on the bond line leaves the plane of the dihedral undefined.
  if (lw <= 1e-10 * std::max(1.0, base::length(u)) && lb > 0.0) w = any_perpendicular(d);
  else w = (1.0 / lw) * w;
  const base::Vec3 m = base::cross(w, d);
  // The minus sign makes theta open towards ref[1], which lies along -d. With phi = 0 the atom
  // falls on the side of ref[2], with phi = pi on the opposite side.
  const double a = -r * ct, bm = r * st * cp, bw = r * st * sp;
  x = ref[0][0] + a * d[0] + bm * m[0] + bw * w[0];
  y = ref[0][1] + a * d[1] + bm * m[1] + bw * w[1];
  z = ref[0][2] + a * d[2] + bm * m[2] + bw * w[2];
}

double dihedral(const base::Vec3& a, const base::Vec3& b, const base::Vec3& c, const base::Vec3& d) {
  const base::Vec3 v = b - c, w = a - b, u = c - d;
  const base::Vec3 n1 = base::cross(u, v), n2 = base::cross(v, w);
  double cs = base::dot(n1, n2) / (base::length(n1) * base::length(n2));
  // Rounding can carry the cosine just past 1 for planar chains, where acos would return NaN.
  cs = std::clamp(cs, -1.0, 1.0);
  // Both normals are perpendicular to v, so their cross product is parallel to it. One non-zero
  // component of v is enough to tell whether the two point the same way, which gives the sign of
  // the angle.
  const base::Vec3 n12 = base::cross(n1, n2);
  int k = 2;
  if (v[0] != 0.0) k = 0;
  else if (v[1] != 0.0) k = 1;
  const double s = n12[k] / v[k];
  double ang = s > 0.0 ? std::acos(cs) : -std::acos(cs);
  if (ang < 0.0) ang += 6.283185307179586;
  // A tiny negative angle plus 2 pi can round to 2 pi itself; this keeps the upper end of the
  // range open.
  if (ang >= 6.283185307179586) ang -= 6.283185307179586;
  return ang;
}

void zmatrix2cartesian(const base::Mat3& lat) {
  using namespace molinfomodule;
  if (nmol <= 0) return;
  int most = 0, widest = 0;
  for (int t = 0; t < nmol; ++t) {
    most = std::max(most, ntypmol[t]);
    widest = std::max(widest, natom_mol[t]);
  }
  // The per-molecule tables must hold every molecule of the structure.
  if (mol_tau.n1 < 3 || mol_tau.n2 < nmol || mol_tau.n3 < most) {
    // Positions already set are copied over, and the added entries start at 0.
    base::Array3<double> grown(3, nmol, most, 0.0);
    for (int c = 0; c < std::min(3, mol_tau.n1); ++c)
      for (int t = 0; t < std::min(nmol, mol_tau.n2); ++t)
        for (int m = 0; m < std::min(most, mol_tau.n3); ++m) grown(c, t, m) = mol_tau(c, t, m);
    mol_tau = std::move(grown);
  }
  auto fits = [&](const auto& v, int t, int k) {
    return static_cast<int>(v.size()) > t && v[t].n1 >= most && v[t].n2 >= widest && v[t].n3 >= k;
  };
  // If one of a type's four tables is too small, all four are resized together, using the largest
  // molecule count and atom count over all types.
  for (int t = 0; t < nmol; ++t) {
    if (!fits(tau_car, t, 3) || !fits(constraints, t, 3) || !fits(zmats, t, 4) || !fits(optflags, t, 3)) {
      tau_car.resize(std::max<size_t>(tau_car.size(), nmol));
      constraints.resize(std::max<size_t>(constraints.size(), nmol));
      zmats.resize(std::max<size_t>(zmats.size(), nmol));
      optflags.resize(std::max<size_t>(optflags.size(), nmol));
      tau_car[t].resize(most, widest, 3);
      constraints[t].resize(most, widest, 3);
      zmats[t].resize(most, widest, 4);
      optflags[t].resize(most, widest, 3);
    }
  }
  for (int t = 0; t < nmol; ++t) {
    for (int m = 0; m < ntypmol[t]; ++m) {
      for (int a = 0; a < natom_mol[t]; ++a) {
        double bond = constraint(t, a, 0);
        for (int c = 0; c < 3; ++c) {
          if (optflag(t, a, c) != 1) continue;
          const double u = base::random_uniform();
          // The drawn length stays local: writing it back would make each later draw a fraction of
          // the previous one, shrinking the bond step by step.
          if (c == 0) bond = constraint(t, a, 0) * u;
          else constraint(t, a, c) = u * kPi;
        }
        constraints[t](m, a, 0) = bond;
        constraints[t](m, a, 1) = constraint(t, a, 1);
        constraints[t](m, a, 2) = constraint(t, a, 2);
        for (int c = 0; c < 4; ++c) zmats[t](m, a, c) = zmat(t, a, c);
        for (int c = 0; c < 3; ++c) optflags[t](m, a, c) = optflag(t, a, c);
        if (a == 0) {
          const base::Vec3 f{mol_tau(0, t, m), mol_tau(1, t, m), mol_tau(2, t, m)};
          const base::Vec3 x = base::frac_to_cart_rows(f, lat);
          for (int c = 0; c < 3; ++c) tau_car[t](m, 0, c) = x[c];
          continue;
        }
        zmat_refs ref{};
        for (int k = 0; k < 3; ++k) {
          // Columns 1 to 3 hold 1-based atom numbers. A number outside the molecule leaves that
          // reference at the origin.
          const int r = zmat(t, a, k + 1);
          if (r >= 1 && r <= natom_mol[t])
            ref[k] = {tau_car[t](m, r - 1, 0), tau_car[t](m, r - 1, 1), tau_car[t](m, r - 1, 2)};
        }
        double x = 0, y = 0, z = 0;
        spherical2cartesian(bond, constraint(t, a, 1), constraint(t, a, 2), ref, x, y, z, a + 1);
        tau_car[t](m, a, 0) = x;
        tau_car[t](m, a, 1) = y;
        tau_car[t](m, a, 2) = z;
      }
    }
  }
}
