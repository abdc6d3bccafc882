#include "spacegroup/unit2prim.h"

#include <cmath>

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
    Vec3 p = base::mul_vm(utau[j], tt);
    for (double& v : p) v -= std::floor(v);
    bool repeat = false;
    for (int k = 0; k < m && !repeat; ++k) {
      const double d = std::fabs(p[0] - ptau[k][0]) + std::fabs(p[1] - ptau[k][1]) + std::fabs(p[2] - ptau[k][2]);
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
  const int n = std::min(static_cast<int>(utau.size()), 4 * natom);
  if (static_cast<int>(ptau.size()) < n) ptau.resize(n);
  const int m = unit_tau_2_prim_tau(n, t, utau, ptau);
  lat = plat;
  tau.resize(natom);
  for (int i = 0; i < natom && i < m; ++i) tau[i] = ptau[i];
  return m;
}
