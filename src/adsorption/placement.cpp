// Placing point sets in a cell, expanding adsorbate sites into atoms, and the
// distance tests of adsorption structures.
#include <algorithm>
#include <cmath>
#include <vector>

#include "adsorption/adsorption.h"
#include "base/basemath.h"
#include "base/random.h"
#include "input/adsor_info.h"
#include "spacegroup/image_checker.h"

using base::Mat3;
using base::Vec3;
using base::operator-;
using base::operator+;

namespace adsorption {

namespace {

// The slab part of a cell: a and b in the plane, c along z. Distances of
// adsorption structures are measured in it, so a tilted c does not matter.
Mat3 slab_cell(const Mat3& lat) {
  return {{{lat[0][0], lat[0][1], 0.0}, {lat[1][0], lat[1][1], 0.0}, {0.0, 0.0, lat[2][2]}}};
}

constexpr double kFarAway = 100.0;

// Shortest image of f below cap (cap when none): the nearest-cell image
// bounds the search, so only the few translations that could beat it are visited.
double shortest_below(const spgmodule::ImageChecker& img, const Vec3& f, double cap) {
  Vec3 r{};
  for (int j = 0; j < 3; ++j) r[j] = f[j] - std::nearbyint(f[j]);
  const double d0 = base::length(base::frac_to_cart_rows(r, img.lat));
  if (d0 < cap) cap = std::nextafter(d0, 1e300);
  return std::min(img.shortest(f, cap, false), d0);
}

}  // namespace

void ca2dr_ad(const Vec3& position, const Vec3* car, Vec3* frac, int n, const Mat3& lat, int mode) {
  double c = 1.0, s = 0.0;
  if (mode == 2 || mode == 3) {
    const double u = base::random_uniform();
    const double t = u * (mode == 2 ? 1.5707963267948966 : 2.0 * 3.141592653589793);
    c = std::cos(t);
    s = std::sin(t);
  }
  const Mat3 inv = base::lat_inv(lat);
  Vec3 shift{};
  for (int k = 0; k < n; ++k) {
    // A proper rotation about z: a chiral molecule keeps its hand.
    const Vec3 r{car[k][0] * c - car[k][1] * s, car[k][0] * s + car[k][1] * c, car[k][2]};
    Vec3 f{};
    for (int j = 0; j < 3; ++j) f[j] = r[0] * inv[0][j] + r[1] * inv[1][j] + r[2] * inv[2][j];
    if (k == 0) shift = position - f;
    for (int j = 0; j < 3; ++j) {
      double v = f[j] + shift[j];
      v -= std::floor(v);
      if (v >= 1.0) v = 0.0;
      frac[k][j] = v;
    }
  }
}

void mol2atom_ad(const std::vector<Vec3>& pos, std::vector<Vec3>& pos_new, int mode) {
  using namespace adsor_info;
  for (size_t j = 0; j < sub_pos.size(); ++j) pos_new[sub_tauindex[j]] = sub_pos[j];
  const int m = mol_car.n2;
  std::vector<Vec3> car(m), frac(m);
  for (size_t j = 0; j < ad_id.size(); ++j) {
    const int t = ad_id[j];
    if (natomstyle[t] == 1) {
      pos_new[ad_tauindex(0, static_cast<int>(j))] = pos[j];
      continue;
    }
    const int n = sum_mol_num[t];
    for (int k = 0; k < n; ++k) car[k] = {mol_car(0, k, t), mol_car(1, k, t), mol_car(2, k, t)};
    ca2dr_ad(pos[j], car.data(), frac.data(), n, slatmatrix, mode);
    for (int k = 0; k < n; ++k) pos_new[ad_tauindex(k, static_cast<int>(j))] = frac[k];
  }
}

double dire2lenth(const Mat3& lat, const Vec3& p, const Vec3& q) {
  const spgmodule::ImageChecker img(slab_cell(lat));
  return shortest_below(img, q - p, kFarAway);
}

bool dist_adcheck(const Mat3& lat, const std::vector<Vec3>& sub_pos, const std::vector<Vec3>& sites) {
  using namespace adsor_info;
  const spgmodule::ImageChecker img(slab_cell(lat));
  const int na = static_cast<int>(sites.size());
  const int ns = static_cast<int>(sub_pos.size());
  for (int j = 0; j < na; ++j)
    for (int i = 0; i < na; ++i)
      if (i != j && img.too_close(sites[j] - sites[i], ad_lenth(ad_id[j], ad_id[i]), false)) return false;
  // Nearest substrate atoms of each adsorbate, nearest last; -1 when none
  // lies within reach (two such adsorbates count as sharing one).
  static thread_local std::vector<double> bondmin;
  static thread_local std::vector<int> minatom;
  int width = 1;
  for (int t : bondtype) width = std::max(width, t);
  bondmin.assign(static_cast<size_t>(na) * width, kFarAway);
  minatom.assign(static_cast<size_t>(na) * width, -1);
  for (int a = 0; a < na; ++a) {
    const int t = ad_id[a];
    const int nb = bondtype[t];
    double* bm = bondmin.data() + static_cast<size_t>(a) * width;
    int* ma = minatom.data() + static_cast<size_t>(a) * width;
    for (int s = 0; s < ns; ++s) {
      const Vec3 f = sites[a] - sub_pos[s];
      if (img.too_close(f, sub_lenth(sub_id[s], t), false)) return false;
      if (nb <= 0) continue;
      const double d = shortest_below(img, f, bm[0]);
      int k = nb - 1;
      while (k >= 0 && !(bm[k] > d)) --k;
      if (k < 0) continue;
      for (int q = 0; q < k; ++q) {
        bm[q] = bm[q + 1];
        ma[q] = ma[q + 1];
      }
      bm[k] = d;
      ma[k] = s;
    }
  }
  for (int a = 0; a < na; ++a)
    for (int b = 0; b < na; ++b) {
      if (a == b) continue;
      const int* ma = minatom.data() + static_cast<size_t>(a) * width;
      const int* mb = minatom.data() + static_cast<size_t>(b) * width;
      for (int u = 0; u < bondtype[ad_id[b]]; ++u)
        for (int v = 0; v < bondtype[ad_id[a]]; ++v)
          if (ma[v] == mb[u]) return false;
    }
  return true;
}

}  // namespace adsorption
