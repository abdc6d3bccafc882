#include "spacegroup/unit2prim.h"

#include <cmath>

#include "base/signals.h"
#include "base/basemath.h"

using base::Mat3;
using base::Vec3;

void centring_tables(char centring, Mat3& l, Mat3& t) {
  switch (centring) {
    case 'A':
      l = {{{0, 0.5, 0.5}, {0, -0.5, 0.5}, {1, 0, 0}}};
      t = {{{0, 1, 1}, {0, -1, 1}, {1, 0, 0}}};
      break;
    case 'C':
      l = {{{0.5, 0.5, 0}, {-0.5, 0.5, 0}, {0, 0, 1}}};
      t = {{{1, 1, 0}, {-1, 1, 0}, {0, 0, 1}}};
      break;
    case 'M':
      l = {{{0.5, -0.5, 0}, {0.5, 0.5, 0}, {0, 0, 1}}};
      t = {{{1, -1, 0}, {1, 1, 0}, {0, 0, 1}}};
      break;
    case 'F':
      l = {{{0, 0.5, 0.5}, {0.5, 0, 0.5}, {0.5, 0.5, 0}}};
      t = {{{-1, 1, 1}, {1, -1, 1}, {1, 1, -1}}};
      break;
    case 'I':
      l = {{{-0.5, 0.5, 0.5}, {0.5, -0.5, 0.5}, {0.5, 0.5, -0.5}}};
      t = {{{0, 1, 1}, {1, 0, 1}, {1, 1, 0}}};
      break;
    default:  // P, and any letter the table does not hold: keep the cell
      l = base::identity3();
      t = base::identity3();
  }
}

void unit_lat_2_prim_lat(const Mat3& l, const Mat3& lat, Mat3& plat) { plat = base::matmul(l, lat); }

int unit_tau_2_prim_tau(int n, const Mat3& t, const std::vector<Vec3>& utau, std::vector<Vec3>& ptau) {
  const Mat3 tt = base::transpose(t);
  int m = 0;
  for (int j = 0; j < n; ++j) {
    // The repeat search makes this quadratic in the atoms of a large cell.
    if ((j & 63) == 0) base::stop_if_signalled();
    Vec3 p = base::mul_vm(utau[j], tt);
    for (double& v : p) {
      v -= std::floor(v);
      // A rounding error just below zero wraps to exactly 1.0; the cell ends at 1.
      if (v >= 1.0) v = 0.0;
    }
    bool repeat = false;
    for (int k = 0; k < m && !repeat; ++k) {
      // Compared periodically: a centring copy whose coordinate came out a
      // rounding error below 1 is the same point as its partner at 0.
      double d = 0.0;
      for (int i = 0; i < 3; ++i) {
        const double e = p[i] - ptau[k][i];
        d += std::fabs(e - std::round(e));
      }
      repeat = 3.0 * d < 1.0e-6;
    }
    if (!repeat) ptau[m++] = p;
  }
  return m;
}

int unit2prim(int natom, char centring, Mat3& lat, const std::vector<Vec3>& utau, std::vector<Vec3>& tau) {
  Mat3 l, t, plat;
  centring_tables(centring, l, t);
  unit_lat_2_prim_lat(l, lat, plat);
  static thread_local std::vector<Vec3> ptau;
  // Only the natom * lattice-points columns the placement filled are atoms; the
  // rest of the buffer holds zeros or an earlier attempt's atoms.
  const int points = centring == 'F' ? 4 : (centring == 'A' || centring == 'C' || centring == 'M' || centring == 'I') ? 2 : 1;
  const int n = std::min(static_cast<int>(utau.size()), points * natom);
  if (static_cast<int>(ptau.size()) < n) ptau.resize(n);
  const int m = unit_tau_2_prim_tau(n, t, utau, ptau);
  lat = plat;
  tau.resize(natom);
  for (int i = 0; i < natom && i < m; ++i) tau[i] = ptau[i];
  return m;
}
