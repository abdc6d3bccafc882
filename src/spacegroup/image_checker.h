// Minimum-distance tests over periodic images, shared by the generators.
#pragma once
#include <algorithm>
#include <cmath>

#include "base/signals.h"
#include "base/array.h"
#include "base/cellmeasure.h"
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

  // In a flat cell handed in sheared rows (two rows of 1e5 Å almost
  // parallel) the volume and the areas are small differences of large
  // products, which plain rounding could turn to 0 or to noise:
  // base::cell_measure takes them again from exact products where they
  // cancel that far.
  explicit ImageChecker(const base::Mat3& l, bool in_plane_only = false) : lat(l), in_plane(in_plane_only) {
    const base::CellMeasure m = base::cell_measure(l);
    const double vol = m.volume;
    usable = vol > 0.0 && std::isfinite(vol);
    for (int k = 0; k < 3 && usable; ++k) {
      spacing[k] = vol / m.area[k];
      usable = spacing[k] > 0.0 && std::isfinite(spacing[k]);
    }
  }

  // One minimum distance with its reach along each axis worked out once, for
  // loops that test many differences against the same distance.
  struct Probe {
    double dmin = 0.0;
    double reach[3] = {0.0, 0.0, 0.0};  // dmin over the plane spacings
  };
  Probe probe(double dmin) const {
    Probe p;
    p.dmin = dmin;
    if (dmin > 0.0 && usable)
      for (int k = 0; k < 3; ++k) p.reach[k] = dmin / spacing[k];
    return p;
  }

  // True when f + n (n integer; n = 0 skipped when skip_self) is shorter than dmin.
  bool too_close(const base::Vec3& f, double dmin, bool skip_self) const {
    return too_close(f, probe(dmin), skip_self);
  }
  // Inlined even in unoptimised builds: the generators call it for nearly
  // every pair they place, and most calls end at the box test.
  [[gnu::always_inline]] bool too_close(const base::Vec3& f, const Probe& p, bool skip_self) const {
    const double dmin = p.dmin;
    if (!(dmin > 0.0)) return false;
    if (!usable) return true;  // a degenerate cell fails every check
    const double dmin2 = dmin * dmin;
    double lo[3], hi[3];
    if (box_of(f, p.reach, lo, hi) > kBoxLimit) {
      const double d2 = nearest_image2(f, dmin2, skip_self);
      return d2 < dmin2 && dmin > std::sqrt(d2);
    }
    return visit_box(f, lo, hi, skip_self, [&](double d2) { return d2 < dmin2 && dmin > std::sqrt(d2); });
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
    double lo[3], hi[3];
    if (box(f, reach, lo, hi) > kBoxLimit) return std::sqrt(nearest_image2(f, best2, skip_self));
    visit_box(f, lo, hi, skip_self, [&](double d2) {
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
  // The images a box search visits at most; beyond it (a cell whose planes
  // stand far closer together than reach along some axis, as in a collapsed
  // cell) the search takes the nearest image through a reduced basis.
  static constexpr double kBoxLimit = 1000.0;

  // The translations n_k in [lo_k, hi_k] that can bring f + n within reach
  // (the third stays 0 in-plane), as whole numbers held in doubles so that no
  // cell overflows them; the number of images in the box, 0 when none can.
  double box(const base::Vec3& f, double reach, double lo[3], double hi[3]) const {
    const double r[3] = {reach / spacing[0], reach / spacing[1], reach / spacing[2]};
    return box_of(f, r, lo, hi);
  }
  // box() with reach / spacing[k] already taken.
  [[gnu::always_inline]] double box_of(const base::Vec3& f, const double r[3], double lo[3], double hi[3]) const {
    double count = 1.0;
    for (int k = 0; k < 3; ++k) {
      lo[k] = hi[k] = 0.0;
      if (k == 2 && in_plane) continue;
      lo[k] = whole_above(-r[k] - f[k]);
      hi[k] = whole_below(r[k] - f[k]);
      if (!(lo[k] <= hi[k])) {
        lo[0] = 1.0, hi[0] = 0.0;
        return 0.0;
      }
      count *= hi[k] - lo[k] + 1.0;
    }
    return count;
  }

  // std::floor and std::ceil without the library call (they are not inlined
  // on baseline x86-64 and the distance tests call them in every check);
  // values too large for the shortcut, and NaN, take the library.
  [[gnu::always_inline]] static double whole_below(double v) {
    if (!(std::fabs(v) < 0x1p52)) return std::floor(v);
    const double t = static_cast<double>(static_cast<long long>(v));
    return t > v ? t - 1.0 : t;
  }
  [[gnu::always_inline]] static double whole_above(double v) {
    if (!(std::fabs(v) < 0x1p52)) return std::ceil(v);
    const double t = static_cast<double>(static_cast<long long>(v));
    return t < v ? t + 1.0 : t;
  }

  // Hands the squared length of every image f + n that can lie within reach
  // (n = 0 skipped when skip_self) to visit, until visit returns true; returns
  // whether it did. The translations along the third vector stay 0 in-plane.
  template <class Visit>
  bool visit_images(const base::Vec3& f, double reach, bool skip_self, Visit&& visit) const {
    double lo[3], hi[3];
    box(f, reach, lo, hi);
    return visit_box(f, lo, hi, skip_self, visit);
  }

  // visit_images over the box [lo, hi] that box() gave (none when it is
  // empty). The box is clamped to what an int holds: visiting more images
  // than that could not end anyway.
  template <class Visit>
  bool visit_box(const base::Vec3& f, const double dlo[3], const double dhi[3], bool skip_self, Visit&& visit) const {
    int lo[3], hi[3];
    for (int k = 0; k < 3; ++k) {
      if (!(dlo[k] <= dhi[k])) return false;
      lo[k] = static_cast<int>(std::max(dlo[k], -1.0e9));
      hi[k] = static_cast<int>(std::min(dhi[k], 1.0e9));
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

  // Whole numbers of the reduction: a basis change of a flat cell can hold
  // entries far beyond 2^53, and its products beyond 2^64.
  using Whole = base::Int128;
  // Bound on every whole number of the basis change, its inverse and a
  // candidate's coordinates: their products, and sums of three of them, then
  // stay inside Whole. No cell inside the structure bounds (rows shorter than
  // 1e5 Å, at least 1e-3 Å^3 per atom; base::structure_fault) reaches it. The
  // reduced basis change u = B L^-1 has the entries b_i . d_j, where the
  // reduced rows b_i are below twice the longest row (LLL, delta 0.75) and
  // the dual rows d_j of the cell below area / volume = 1e10 / 1e-3, so they
  // stay below 2e18 (2^61); its inverse L B^-1, through the reduced rows' own
  // areas, below 4e18; and the whole numbers met on the way (a search over
  // flat, sheared cells at those bounds, volumes within 1.5e-3 Å^3) stayed
  // below 2^60. The bound guards against what rounding in the reduction could
  // still do: a search that would pass it counts the image as overlapping
  // (length 0) rather than guess.
  static constexpr double kWholeLimit = 0x1p62;

  using CarriedSum = base::CarriedSum;

  // The squared length of the shortest image f + n (n = 0 skipped when
  // skip_self) when it is below bound2, else bound2. The lattice (its first
  // two vectors in-plane) is first LLL-reduced, then the images are
  // enumerated level by level from the centre outwards (Schnorr-Euchner),
  // each level cut off by the best length found so far: the reduced basis
  // keeps the count of visited images small for any cell, however flat or
  // needle-like, where a box of translations could hold billions.
  //
  // In a flat cell handed in a sheared basis the basis change grows large
  // (rows of 1e5 Å whose short combination is 1e-7 Å long), and a basis
  // reduced in doubles would soon describe another lattice. So the basis
  // change u is kept in whole numbers, each reduced row is formed from the
  // original rows in carried sums, f enters the reduced basis through u's
  // exact inverse with its whole part split off exactly, and every candidate
  // is measured from the original rows. The search itself then only chooses
  // candidates: its rounding, relative to the lengths, is covered by a slack.
  double nearest_image2(const base::Vec3& f, double bound2, bool skip_self) const {
    const int dim = in_plane ? 2 : 3;
    Whole u[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};  // rows: the reduced basis, b = u * lat
    Whole det = 1;                                      // of u: 1 or -1, each swap turns it
    base::Mat3 b = lat;
    auto form_row = [&](int k) {
      for (int c = 0; c < 3; ++c) {
        CarriedSum s;
        for (int r = 0; r < dim; ++r) s.add_product(u[k][r], lat[r][c]);
        b[k][c] = s.value();
      }
    };
    auto small = [](Whole x) { return static_cast<double>(x < 0 ? -x : x) < kWholeLimit; };
    double mu[3][3] = {}, q[3] = {};
    base::Vec3 star[3];
    auto gram_schmidt = [&]() {
      for (int i = 0; i < dim; ++i) {
        star[i] = b[i];
        for (int j = 0; j < i; ++j) {
          mu[i][j] = q[j] > 0.0 ? base::dot(b[i], star[j]) / q[j] : 0.0;
          for (int c = 0; c < 3; ++c) star[i][c] -= mu[i][j] * star[j][c];
        }
        q[i] = base::dot(star[i], star[i]);
      }
    };
    gram_schmidt();
    // LLL with delta 0.75; the cap only guards against a loop that rounding
    // could keep going (any unimodular basis gives the same, exact answer).
    for (int k = 1, steps = 0; k < dim && steps < 1000; ++steps) {
      for (int j = k - 1; j >= 0; --j) {
        const double r = std::round(mu[k][j]);
        if (r == 0.0) continue;
        if (!(std::fabs(r) < kWholeLimit)) return 0.0;
        const Whole w = static_cast<Whole>(r);
        for (int c = 0; c < dim; ++c) {
          u[k][c] -= w * u[j][c];
          if (!small(u[k][c])) return 0.0;
        }
        form_row(k);
        gram_schmidt();
      }
      if (q[k] >= (0.75 - mu[k][k - 1] * mu[k][k - 1]) * q[k - 1]) {
        ++k;
      } else {
        std::swap(b[k], b[k - 1]);
        std::swap(u[k], u[k - 1]);
        det = -det;
        gram_schmidt();
        k = std::max(k - 1, 1);
      }
    }
    for (int i = 0; i < dim; ++i)
      if (!(q[i] > 0.0) || !std::isfinite(q[i])) return bound2;
    // The inverse of u (unimodular) through its adjugate, over the first dim
    // axes.
    Whole inv[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    if (dim == 2) {
      inv[0][0] = u[1][1] * det, inv[0][1] = -u[0][1] * det;
      inv[1][0] = -u[1][0] * det, inv[1][1] = u[0][0] * det;
    } else {
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
          const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
          inv[i][j] = (u[r0][c0] * u[r1][c1] - u[r0][c1] * u[r1][c0]) * det;
        }
    }
    for (int i = 0; i < dim; ++i)
      for (int j = 0; j < dim; ++j)
        if (!small(inv[i][j])) return 0.0;
    // f = whole + rest, the rest within half a cell (both exact); the rest
    // in the reduced basis is rest * inv = lift + h, lift whole and h within
    // half a cell, from exact products whose whole parts are split off
    // exactly. A candidate N (whole) of the reduced basis stands for the
    // image rest + (N - lift) * u of the original one.
    Whole whole[3] = {0, 0, 0}, lift[3] = {0, 0, 0};
    double rest[3] = {f[0], f[1], f[2]}, h[3] = {0, 0, 0};
    for (int k = 0; k < dim; ++k) {
      if (!(std::fabs(f[k]) < kWholeLimit)) return bound2;
      const double w = std::nearbyint(f[k]);
      whole[k] = static_cast<Whole>(w);
      rest[k] = f[k] - w;
    }
    for (int j = 0; j < dim; ++j) {
      CarriedSum frac;
      auto take = [&](double x) {
        const double w = std::nearbyint(x);
        lift[j] += static_cast<Whole>(w);
        frac.add(x - w);
      };
      for (int k = 0; k < dim; ++k) {
        const double ih = static_cast<double>(inv[k][j]);
        const double il = static_cast<double>(inv[k][j] - static_cast<Whole>(ih));
        for (const double part : {ih, il}) {
          const double p = rest[k] * part;
          take(p);
          take(std::fma(rest[k], part, -p));
        }
      }
      h[j] = frac.value();
      const double w = std::nearbyint(h[j]);
      lift[j] += static_cast<Whole>(w);
      h[j] -= w;
    }
    // In-plane the offset along the third vector stays as it is: its part
    // in the plane shifts the centres, the rest adds a constant.
    base::Vec3 w{0.0, 0.0, 0.0};
    if (in_plane) w = {f[2] * lat[2][0], f[2] * lat[2][1], f[2] * lat[2][2]};
    double omega[3] = {0, 0, 0};
    double perp2 = 0.0;
    {
      base::Vec3 off = w;
      for (int j = 0; j < dim; ++j) {
        omega[j] = base::dot(w, star[j]) / q[j];
        for (int c = 0; c < 3; ++c) off[c] -= omega[j] * star[j][c];
      }
      perp2 = base::dot(off, off);
    }
    // A candidate N stands for the translation m = N * u - lift * u of rest
    // in the original basis; lift * u (whole, within a cell or so of 0) is
    // taken once.
    Whole shift[3] = {0, 0, 0};
    for (int k = 0; k < dim; ++k)
      for (int j = 0; j < dim; ++j) shift[k] += lift[j] * u[j][k];
    bool unjudged = false;
    // The squared length of the image a candidate stands for, from the
    // original rows; -1 for the image f + 0 when skip_self.
    auto measure = [&](const double* n) {
      Whole m[3] = {0, 0, 0};
      for (int j = 0; j < dim; ++j) unjudged = unjudged || !(std::fabs(n[j]) < kWholeLimit);
      if (unjudged) return -1.0;
      for (int k = 0; k < dim; ++k) {
        m[k] = -shift[k];
        for (int j = 0; j < dim; ++j) m[k] += static_cast<Whole>(n[j]) * u[j][k];
      }
      if (skip_self && m[0] == whole[0] && m[1] == whole[1] && m[2] == whole[2]) return -1.0;
      double d2 = 0.0;
      for (int c = 0; c < 3; ++c) {
        CarriedSum x;
        for (int k = 0; k < 3; ++k) x.add_product(rest[k], lat[k][c]);
        for (int k = 0; k < dim; ++k) x.add_product(m[k], lat[k][c]);
        d2 += x.value() * x.value();
      }
      return d2;
    };
    double best2 = bound2;
    double n[3] = {0, 0, 0};
    const double slack = 1.0 + 1e-12;  // rounding in the search must not cut the true nearest
    // Level j: the coefficient of star[j] is h_j + n_j + s_j, with s_j from
    // the levels above; n_j runs from the centre outwards in order of growing
    // coefficient, until the partial length passes the best.
    auto level = [&](auto&& self_ref, int j, double partial) -> void {
      double s = omega[j];
      for (int k = j + 1; k < dim; ++k) s += mu[k][j] * (h[k] + n[k]);
      const double centre = -(h[j] + s);
      const double n0 = std::round(centre);
      const double toward = centre >= n0 ? 1.0 : -1.0;
      for (int step = 0;; ++step) {
        // n0, n0 + t, n0 - t, n0 + 2t, ...: the distance from the centre
        // never shrinks, so the first one past the best ends the level.
        const double off = (step + 1) / 2;
        n[j] = n0 + ((step & 1) ? toward * off : -toward * off);
        const double z = h[j] + n[j] + s;
        const double here = partial + q[j] * z * z;
        if (!(here < best2 * slack) || unjudged) return;
        if (j > 0) {
          self_ref(self_ref, j - 1, here);
          continue;
        }
        // The next candidates of this level are measured too while the
        // search cannot tell them from the best (a near tie).
        const double d2 = measure(n);
        if (d2 >= 0.0) best2 = std::min(best2, d2);
      }
    };
    level(level, dim - 1, perp2);
    return unjudged ? 0.0 : best2;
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
