// Minimum-distance tests over periodic images, shared by the generators.
#pragma once
#include <algorithm>
#include <cmath>

#include "base/signals.h"
#include "base/array.h"
#include "base/geometry.h"

namespace spgmodule {

// Tests whether some periodic image of a fractional difference is shorter than
// a minimum distance. Only the lattice translations that can bring the pair
// within dmin are visited: along axis k the distance is at least
// |f_k + n_k| times the spacing of the lattice planes normal to it. This covers
// the 27 neighbouring cells and, in skewed cells, farther images such as a - 2b,
// which can be shorter than every vector of the 27 cells.
//
// In-plane mode (layers, films' in-plane pushes, adsorbates, slabs): only the
// translations along the first two vectors count; the third vector spans the
// stacking or vacuum and its images are never neighbours.
struct ImageChecker {
  base::Mat3 lat{};
  double spacing[3] = {0, 0, 0};
  bool usable = false;
  bool in_plane = false;

  explicit ImageChecker(const base::Mat3& l, bool in_plane_only = false) : lat(l), in_plane(in_plane_only) {
    const double vol = std::fabs(base::dot(l[0], base::cross(l[1], l[2])));
    usable = vol > 0.0 && std::isfinite(vol);
    for (int k = 0; k < 3 && usable; ++k) {
      spacing[k] = vol / base::length(base::cross(l[(k + 1) % 3], l[(k + 2) % 3]));
      usable = spacing[k] > 0.0 && std::isfinite(spacing[k]);
    }
  }

  // True when f + n (n integer; n = 0 skipped when skip_self) is shorter than dmin.
  bool too_close(const base::Vec3& f, double dmin, bool skip_self) const {
    if (!(dmin > 0.0)) return false;
    if (!usable) return true;  // a degenerate cell fails every check
    const double dmin2 = dmin * dmin;
    return visit_images(f, dmin, skip_self, [&](double d2) { return d2 < dmin2 && dmin > std::sqrt(d2); });
  }

  // Number of images f + n (n = 0 skipped when skip_self) strictly shorter
  // than cut; used where every bonded image counts (bond numbers).
  int count_within(const base::Vec3& f, double cut, bool skip_self) const {
    int count = 0;
    for_each_within(f, cut, skip_self, [&](double) { ++count; });
    return count;
  }

  // Number of images f + n whose length d lies strictly inside (lo, hi); used
  // where a neighbour counts inside a distance window (coordination counts).
  int count_between(const base::Vec3& f, double lo, double hi, bool skip_self) const {
    if (!(hi > lo) || !(hi > 0.0) || !usable) return 0;
    int count = 0;
    visit_images(f, hi, skip_self, [&](double d2) {
      const double d = std::sqrt(d2);
      if (d > lo && d < hi) ++count;
      return false;
    });
    return count;
  }

  // Length of the shortest image f + n (n = 0 skipped when skip_self) that is
  // shorter than reach; reach itself when there is none.
  double shortest(const base::Vec3& f, double reach, bool skip_self) const {
    if (!(reach > 0.0) || !usable) return reach;
    double best2 = reach * reach;
    visit_images(f, reach, skip_self, [&](double d2) {
      best2 = std::min(best2, d2);
      return false;
    });
    return std::sqrt(best2);
  }

  // Calls visit(d) with the length d of every image f + n (n = 0 skipped when
  // skip_self) strictly shorter than cut; used where every near image adds a
  // term (bond-length measures).
  template <class Visit>
  void for_each_within(const base::Vec3& f, double cut, bool skip_self, Visit&& visit) const {
    if (!(cut > 0.0) || !usable) return;
    const double cut2 = cut * cut;
    visit_images(f, cut, skip_self, [&](double d2) {
      if (d2 < cut2) {
        const double d = std::sqrt(d2);
        if (d < cut) visit(d);
      }
      return false;
    });
  }

 private:
  // Hands the squared length of every image f + n that can lie within reach
  // (n = 0 skipped when skip_self) to visit, until visit returns true; returns
  // whether it did. The translations along the third vector stay 0 in-plane.
  template <class Visit>
  bool visit_images(const base::Vec3& f, double reach, bool skip_self, Visit&& visit) const {
    int lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    const int axes = in_plane ? 2 : 3;
    for (int k = 0; k < axes; ++k) {
      const double r = reach / spacing[k];
      lo[k] = static_cast<int>(std::ceil(-r - f[k]));
      hi[k] = static_cast<int>(std::floor(r - f[k]));
      if (lo[k] > hi[k]) return false;
    }
    for (int a = lo[0]; a <= hi[0]; ++a)
      for (int b = lo[1]; b <= hi[1]; ++b)
        for (int c = lo[2]; c <= hi[2]; ++c) {
          if (skip_self && a == 0 && b == 0 && c == 0) continue;
          const double x = f[0] + a, y = f[1] + b, z = f[2] + c;
          const double cx = x * lat[0][0] + y * lat[1][0] + z * lat[2][0];
          const double cy = x * lat[0][1] + y * lat[1][1] + z * lat[2][1];
          const double cz = x * lat[0][2] + y * lat[1][2] + z * lat[2][2];
          if (visit(cx * cx + cy * cy + cz * cz)) return true;
        }
    return false;
  }
};

// True when no two atoms of the cell (species by species: counts[s] atoms of
// species s, in order) nor an atom and its own images come closer than the
// minimum distance of their species pair, dist(earlier species, later species)
// as the generators place them.
inline bool cell_keeps_distances(const base::Mat3& lat, const base::Vec3* pos, int nsp, const int* counts,
                                 const base::Array2<double>& dist) {
  const ImageChecker img(lat);
  int i0 = 0;
  for (int si = 0; si < nsp; ++si) {
    for (int i = i0; i < i0 + counts[si]; ++i) {
      if ((i & 63) == 0) base::stop_if_signalled();
      int j0 = i0;
      for (int sj = si; sj < nsp; ++sj) {
        const double dmin = dist(si, sj);
        for (int j = std::max(j0, i); j < j0 + counts[sj]; ++j)
          if (img.too_close(base::operator-(pos[i], pos[j]), dmin, i == j)) return false;
        j0 += counts[sj];
      }
    }
    i0 += counts[si];
  }
  return true;
}

}  // namespace spgmodule
