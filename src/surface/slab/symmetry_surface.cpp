// Plane-group symmetric slab generators on the one plane-group orbit engine.
#include "surface/slab/symmetry_surface.h"

#include <cmath>
#include <string>

#include "adsorption/adsorption.h"
#include "base/basemath.h"
#include "base/fatal.h"
#include "base/random.h"
#include "surface/toolkit/xtools.h"

namespace type_surface {

namespace {

constexpr double kDist = 0.699999988079071;       // single-precision 0.7
constexpr double kCountShare = 0.800000011920929;  // single-precision 0.8
constexpr double kGridStep = 0.05000000074505806;  // single-precision 0.05
// One number serves two measures: same_point_rows applies it to distances in the real cell,
// reduce_points to the fractional differences of orbit images.
constexpr double kSamePoint = 0.0010000000474974513;

// The stop when SPECIFY_GROUP_2D keeps no group the cell admits; `why` says
// which groups the cell's lattice would have allowed.
[[noreturn]] void no_allowed_group(const std::string& why) {
  base::fatal_framed(base::frame_centred("ERROR: There is zero allowed space group."),
                     "Please check the lattice constant and the control parameter: SPECIFY_GROUP_2D\n " + why);
}

[[noreturn]] void no_allowed_group_of_type(int type) {
  static constexpr const char* kName[5] = {"", "oblique", "rectangular", "square", "hexagonal"};
  int lo = 0, hi = 0;
  if (!planegroup::groups_of_type(type, lo, hi))
    no_allowed_group("The surface cell has no plane lattice (an in-plane vector of zero length), so no plane group "
                     "can be drawn in it.");
  no_allowed_group("The surface cell is " + std::string(kName[type]) + ", and only plane groups " + std::to_string(lo) +
                   "-" + std::to_string(hi) + " are drawn in such a cell; SPECIFY_GROUP_2D keeps none of them.");
}

// Orbit counts of the Wyckoff-set generator: a free position takes most of
// what is left (between floor(0.8 q) + 1 and q orbits), a fixed one 0 or 1.
int slab_count_draw(int most, bool fixed) {
  if (fixed) return base::randomscale(0, 1);
  // For most = 10 this gives 9, so 9 or 10 orbits are drawn; for most = 5 the constant lies just
  // above 0.8, so the floor is 4 and exactly 5 are drawn. With most = 0 the bound would be 1,
  // above the maximum, which is why the next line takes the smaller of the two.
  const int lo = static_cast<int>(std::floor(kCountShare * most)) + 1;
  return base::randomscale(std::min(lo, most), most);
}

// Orbit parameters: a cell of the 20 x 20 grid over the unit square, then a
// uniform point in it. Every drawn cell is accepted.
void grid_parameters(double& u1, double& u2) {
  const int ix = base::randomscale(1, 20), iy = base::randomscale(1, 20);
  // Drawing cell 3 and a random number of 0.5 gives 2.5 steps, about 0.125.
  u1 = (ix - 1 + base::random_uniform()) * kGridStep;
  u2 = (iy - 1 + base::random_uniform()) * kGridStep;
}

void draw_heights(surface& s) {
  // Plane-group operations act on x and y only, so heights can be drawn freely without breaking
  // the symmetry. Both generators do this before they check the counts, so a failed call also
  // leaves new heights behind.
  const double lo = s.sch_box[2][0], hi = s.sch_box[2][1];
  for (Vec3& p : s.pos) p[2] = lo + (hi - lo) * base::random_uniform();
}

// Whether cnt atoms can be split over orbits of multiplicities multi[0..n)
// with at most most[k] orbits of multiplicity multi[k].
bool counts_can_add_up(int cnt, int n, const int* multi, const int* most) {
  // reach[s] tells whether the orbits considered so far can hold exactly s atoms. Each round of c
  // offers one more orbit, and s runs downwards so that this orbit is not used twice in the same
  // round. With multiplicities 2 and 4, one orbit each, and cnt = 6, the first leaves {0, 2}
  // reachable and the second adds 4 and 6. The count must not be negative, as it sizes the table.
  std::vector<char> reach(static_cast<size_t>(cnt) + 1, 0);
  reach[0] = 1;
  for (int k = 0; k < n; ++k)
    for (int c = 0; c < most[k]; ++c)
      for (int s = cnt; s >= multi[k]; --s)
        if (reach[static_cast<size_t>(s - multi[k])]) reach[static_cast<size_t>(s)] = 1;
  return reach[static_cast<size_t>(cnt)] != 0;
}

int total(const std::vector<int>& cnt) {
  int n = 0;
  // Negative counts weigh nothing, the same reading symmetry_surface uses when it places a
  // species; the two must agree for the atom index to stay in range.
  for (int c : cnt) n += std::max(c, 0);
  return n;
}

// One group attempt: every species placed on group g, or false.
bool group_attempt(int g, const std::vector<int>& cntarr, const spgmodule::ImageChecker& img,
                   const base::Array2<double>& dist, std::vector<planegroup::PlacedPoint>& placed,
                   std::array<int, 27>& wycn, std::array<int, 27>& wycn_old) {
  // A failed attempt may have left points of its first species here, and they would block the new
  // group.
  placed.clear();
  return planegroup::occupy_types(g, cntarr, img, dist, kSlabBudget, slab_count_draw, grid_parameters, wycn, wycn_old,
                                  placed);
}

}  // namespace

base::Mat3 plane_cell_rows(const Mat3& lat_cols, bool& sixty) {
  Mat3 rows = base::transpose(lat_cols);
  // A positive dot product tells 60 degrees from 120, but many oblique cells have one too, so the
  // lattice type must also be hexagonal. For a = (1, 0) and b = (0.5, 0.866), b - a is (-0.5,
  // 0.866), at 120 degrees to a.
  sixty = base::dot(rows[0], rows[1]) > 0.0 && adsorption::check_latticetype_ad(rows) == planegroup::kHexagonal;
  if (sixty)
    for (int j = 0; j < 3; ++j) rows[1][j] -= rows[0][j];
  return rows;
}

Vec2 from_plane_cell(const Vec2& p, bool sixty) {
  if (!sixty) return p;
  // Follows from x a + y (b - a) = (x - y) a + y b. The point (0.25, 0.5) becomes (-0.25, 0.5) and
  // wraps to (0.75, 0.5). Points of other cells are returned above without wrapping.
  return {planegroup::wrap01(p[0] - p[1]), planegroup::wrap01(p[1])};
}

int draw_allowed_group(int type, const std::array<bool, 17>& allowed) {
  int lo = 0, hi = 0;
  if (!planegroup::groups_of_type(type, lo, hi)) no_allowed_group_of_type(type);
  bool all = true, any = false;
  for (int g = lo; g <= hi; ++g) {
    all = all && allowed[static_cast<size_t>(g - 1)];
    any = any || allowed[static_cast<size_t>(g - 1)];
  }
  if (!any) no_allowed_group_of_type(type);
  int g = lo;
  if (all) {
    adsorption::select_lat_index(type, g);
    return g;
  }
  // The same weights as the whole range (end numbers half), kept groups only.
  double weight[17] = {}, sum = 0.0;
  for (int k = lo; k <= hi; ++k) {
    if (!allowed[static_cast<size_t>(k - 1)]) continue;
    // A range of a single group has no ends to halve and keeps weight 1. In a range of five with
    // the first group excluded, the weights are 0, 1, 1, 1 and 0.5, so sum is 3.5 and each middle
    // group has a chance of 2/7.
    weight[k - 1] = (lo < hi && (k == lo || k == hi)) ? 0.5 : 1.0;
    sum += weight[k - 1];
  }
  const double r = base::random_uniform() * sum;
  double acc = 0.0;
  for (int k = lo; k <= hi; ++k) {
    if (weight[k - 1] <= 0.0) continue;
    // Set before the comparison, so if rounding keeps acc from passing r, the last kept group is
    // returned and never an excluded one.
    g = k;
    acc += weight[k - 1];
    if (r < acc) break;
  }
  return g;
}

base::Array2<double> plane_distances(const std::vector<std::string>& elements) {
  const int nt = static_cast<int>(elements.size());
  std::vector<double> r(elements.size());
  for (size_t i = 0; i < elements.size(); ++i)
    r[i] = xtools::element_radius(elements[i]);
  base::Array2<double> dist(nt, nt);
  for (int i = 0; i < nt; ++i)
    for (int k = 0; k < nt; ++k) dist(i, k) = kDist * (r[static_cast<size_t>(i)] + r[static_cast<size_t>(k)]);
  return dist;
}

void set_2dwyckoff_surf(const surface& s, int spg, int i, const std::vector<int>& cntarr,
                        const std::vector<std::string>& elements, std::vector<planegroup::PlacedPoint>& placed,
                        bool& ok, std::array<int, 27>& wycn, std::array<int, 27>& wycn_old) {
  bool sixty = false;
  const spgmodule::ImageChecker img(plane_cell_rows(s.lat_matrix, sixty), true);
  const base::Array2<double> dist = plane_distances(elements);
  ok = planegroup::occupy_type(spg, i, cntarr[static_cast<size_t>(i)], img, dist, kSlabBudget, slab_count_draw,
                               grid_parameters, wycn, wycn_old, placed);
  // The Wyckoff state is committed only on success; after a failure wycn_old still describes the
  // earlier species, so the caller can try this one again.
  if (ok) wycn_old = wycn;
}

void gendpos_surf(const surface& s, int spg, const std::vector<int>& cntarr, const std::vector<std::string>& elements,
                  std::vector<std::vector<Vec2>>& pos_sym, bool& fail, std::array<int, 27>& wycn,
                  std::array<int, 27>& wycn_old) {
  bool sixty = false;
  const spgmodule::ImageChecker img(plane_cell_rows(s.lat_matrix, sixty), true);
  const base::Array2<double> dist = plane_distances(elements);
  std::vector<planegroup::PlacedPoint> placed;
  fail = !group_attempt(spg, cntarr, img, dist, placed, wycn, wycn_old);
  if (fail) return;
  // Reached only on success, so a failed attempt leaves the caller's pos_sym as it was.
  pos_sym.assign(cntarr.size(), {});
  for (const auto& q : placed) pos_sym[static_cast<size_t>(q.type)].push_back(from_plane_cell(q.p, sixty));
}

void symmetry_surface2(surface& s, const type_input::input& inp, const std::vector<std::string>& elements,
                       const std::vector<int>& cntarr, int& spg, bool& ok) {
  ok = true;
  draw_heights(s);
  // The sum must match because the writing loop below runs through s.pos without a bound of its
  // own.
  if (elements.size() != cntarr.size() || total(cntarr) != static_cast<int>(s.pos.size())) {
    ok = false;
    return;
  }
  const int type = adsorption::check_latticetype_ad(base::transpose(s.lat_matrix));
  bool sixty = false;
  const spgmodule::ImageChecker img(plane_cell_rows(s.lat_matrix, sixty), true);
  const base::Array2<double> dist = plane_distances(elements);
  std::vector<planegroup::PlacedPoint> placed;
  std::array<int, 27> wycn{}, wycn_old{};
  for (int attempt = 0; attempt < kGroupAttempts; ++attempt) {
    // Every attempt draws a new group, so one that cannot hold the composition does not use up the
    // whole call. spg is written only once a group has worked.
    const int g = draw_allowed_group(type, inp.used_2d_spg);
    if (!group_attempt(g, cntarr, img, dist, placed, wycn, wycn_old)) continue;
    spg = g;
    // Species in order; within a species the engine's order (orbits from the
    // last Wyckoff position to the general one, images in operation order).
    size_t l = 0;
    for (int t = 0; t < static_cast<int>(cntarr.size()); ++t)
      for (const auto& q : placed)
        if (q.type == t) {
          // The engine worked in the 120-degree setting when sixty is set, while s.pos is in the
          // cell's own basis.
          const Vec2 p = from_plane_cell(q.p, sixty);
          s.pos[l][0] = p[0];
          s.pos[l][1] = p[1];
          ++l;
        }
    return;
  }
  ok = false;
}

// ---- coincidence in the plane ----------------------------------------------

void posdeter2d(const Mat3& cell, const std::vector<Vec2>& tmpb, int n, int& nout, std::vector<Vec2>& resf) {
  const base::Mat3 rows = base::transpose(cell);
  resf.clear();
  for (int i = 0; i < n && i < static_cast<int>(tmpb.size()); ++i) {
    bool seen = false;
    // Each point is compared with the kept ones only, so of a coincident group the first in input
    // order survives.
    for (const Vec2& q : resf) seen = seen || planegroup::same_point_rows(rows, tmpb[static_cast<size_t>(i)], q, kSamePoint);
    if (!seen) resf.push_back(tmpb[static_cast<size_t>(i)]);
  }
  nout = static_cast<int>(resf.size());
}

void dis2d(const Mat3& cell, const Vec2& ci, const Vec2& cm, bool& same) {
  same = planegroup::same_point_rows(base::transpose(cell), ci, cm, kSamePoint);
}

// ---- generator by symmetry operations ---------------------------------------

void gen_2d_pos(const Vec2& point, int g, planegroup::Orbit& orbit, int& count) {
  planegroup::Orbit raw;
  int m = 0;
  // A point on a symmetry element is mapped onto itself by some operations, so count comes out
  // smaller than the m raw images; symmetry_surface relies on this to recognise such points.
  const Vec2 p{planegroup::wrap01(point[0]), planegroup::wrap01(point[1])};
  planegroup::orbit_images(g, p, m, raw);
  planegroup::reduce_points(raw, m, kSamePoint, count, orbit);
}

bool symmetry_surface(surface& s, const type_input::input& inp, const std::vector<std::string>& spearr,
                      const std::vector<int>& cntarr, int& spg) {
  draw_heights(s);
  const size_t n = s.pos.size();
  if (spearr.size() != cntarr.size() || total(cntarr) != static_cast<int>(n)) return false;
  s.ele.resize(n);
  bool sixty = false;
  // Columns again, but of the 120-degree setting where that applies, so the class is judged on the
  // same cell in which the operations act.
  const Mat3 work = base::transpose(plane_cell_rows(s.lat_matrix, sixty));
  std::array<int, 17> ok_spg{};
  for (size_t g = 0; g < 17; ++g) ok_spg[g] = inp.used_2d_spg[g] ? 1 : 0;
  xtools::allowed_spg(xtools::bravais_lattice(work), ok_spg);
  double cum[17] = {}, sum = 0.0;
  for (int g = 1; g <= 17; ++g) {
    // The weight rises evenly from 0.5 for group 1 to 1.0 for group 17, so higher groups are
    // favoured by up to a factor of two.
    cum[g - 1] = ok_spg[static_cast<size_t>(g - 1)] ? 0.5 + (g - 1) / 32.0 : 0.0;
    sum += cum[g - 1];
  }
  if (!(sum > 0.0)) no_allowed_group("SPECIFY_GROUP_2D keeps none of the plane groups this surface cell's lattice admits.");
  int last = 1;
  for (int g = 1; g <= 17; ++g) {
    // Must be read before the next line turns the weight into a running sum. An excluded group
    // then repeats the sum before it and gets an interval of zero width. With only groups 1 and 17
    // allowed, entries 1 to 16 are 1/3 and the last is 1, so r = 0.4 picks 17.
    if (cum[g - 1] > 0.0) last = g;
    cum[g - 1] = cum[g - 1] / sum + (g > 1 ? cum[g - 2] : 0.0);
  }
  std::array<int, lspgdatainfo::kMaxPlaneWyckoff> max_op{}, op{};
  planegroup::Orbit orbit;
  // Per group and species: 1 when its count can be split over the group's
  // orbits, 0 when no draw of orbit counts can add up (an odd count in a
  // group of even multiplicities), -1 not yet known.
  std::vector<signed char> splits(17 * cntarr.size(), -1);
  for (int attempt = 0; attempt < kGroupAttempts; ++attempt) {
    const double r = base::random_uniform();
    int g = last;  // a draw above the rounded last sum takes the last allowed group
    for (int k = 1; k <= 17; ++k)
      if (cum[k - 1] > r && ok_spg[static_cast<size_t>(k - 1)]) {
        g = k;
        break;
      }
    const auto& rec = planegroup::group(g);
    size_t atom = 0;
    bool placed_all = true;
    for (size_t i = 0; i < cntarr.size() && placed_all; ++i) {
      const int cnt = std::max(cntarr[i], 0);
      for (int k = 0; k < rec.nwyc; ++k) {
        const auto& c = rec.coor[static_cast<size_t>(k)];
        // A position with both coordinates below 1 in size is a fixed point, and a second orbit
        // there would fall on the first. Other positions are limited by the count alone: 7 atoms
        // at multiplicity 2 allow at most 3 orbits.
        max_op[static_cast<size_t>(k)] =
            (std::fabs(c[0]) < 1.0 && std::fabs(c[1]) < 1.0) ? 1 : cnt / rec.multi[static_cast<size_t>(k)];
      }
      signed char& can = splits[static_cast<size_t>(g - 1) * cntarr.size() + i];
      // Worked out once per group and species, since the same group can come up many times in the
      // attempts. A 0 skips the draws below, which could not succeed.
      if (can < 0) can = counts_can_add_up(cnt, rec.nwyc, rec.multi.data(), max_op.data()) ? 1 : 0;
      bool counted = false;
      // The orbit counts are drawn independently and kept only when they add up exactly; otherwise
      // the whole set is drawn again.
      for (int draw = 0; draw < kCountDraws206 && !counted && can; ++draw) {
        int got = 0;
        for (int k = 0; k < rec.nwyc; ++k) {
          op[static_cast<size_t>(k)] = xtools::random_int(0, max_op[static_cast<size_t>(k)]);
          got += op[static_cast<size_t>(k)] * rec.multi[static_cast<size_t>(k)];
        }
        counted = got == cnt;
      }
      if (!counted) {
        placed_all = false;
        break;
      }
      for (int k = rec.nwyc - 1; k >= 0 && placed_all; --k) {
        const int m = rec.multi[static_cast<size_t>(k)];
        for (int o = 0; o < op[static_cast<size_t>(k)] && placed_all; ++o) {
          int count = 0;
          // Random parameters can land on a point of higher symmetry, whose orbit has fewer than m
          // images. Such a draw is repeated, since the count was split on the assumption of full
          // orbits.
          for (int e = 0; e < kExpansions206 && count != m; ++e) {
            const double u1 = base::random_uniform(), u2 = base::random_uniform();
            gen_2d_pos(planegroup::wyckoff_point(g, k, u1, u2), g, orbit, count);
          }
          if (count != m) {
            placed_all = false;
            break;
          }
          for (int j = 0; j < m; ++j, ++atom) {
            // These writes go straight into s. If a later orbit or species fails, the next attempt
            // starts at atom 0 and overwrites them, but after a final failure ele, x and y can
            // hold a partial pattern.
            s.ele[atom] = spearr[i];
            const Vec2 p = from_plane_cell(orbit[static_cast<size_t>(j)], sixty);
            s.pos[atom][0] = p[0];
            s.pos[atom][1] = p[1];
          }
        }
      }
    }
    if (!placed_all) continue;
    spg = g;
    // One shift for all atoms leaves their differences unchanged, so the symmetry survives and
    // only its origin moves. The sums can pass 1, hence the unit_constraints call afterwards.
    const double r1 = base::random_uniform(), r2 = base::random_uniform();
    for (Vec3& p : s.pos) {
      p[0] += r1;
      p[1] += r2;
    }
    xtools::unit_constraints(s.pos);
    return true;
  }
  return false;
}

}  // namespace type_surface
