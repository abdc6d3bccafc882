/*
 * Cuts a slab out of a bulk crystal along a Miller plane, then reshapes it: an in-plane supercell,
 * an ordering by height, a chosen number of top layers with vacuum, and hydrogen on the bonds cut
 * below. The cutting steps pass their data through the sur_share variables and must run in the
 * order of build_substrate, because they build on what the earlier steps left there. The result is
 * copied into a slab record, on which the later steps work directly. Layering expects atoms
 * already sorted from top to bottom, and capping needs both the full record, which still holds the
 * removed atoms, and the layered one.
 */
#include "surface/substrate/type_substrate.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <utility>

#include "base/basemath.h"
#include "base/elementconst.h"
#include "base/fatal.h"
#include "base/files.h"
#include "base/textio.h"
#include "surface/toolkit/xtools.h"

namespace sur_share {

// Cell angles, like angle_gamma below, are in radians.
double cell_a = 0, cell_b = 0, cell_c = 0, cell_alpha = 0, cell_beta = 0, cell_gamma = 0;
std::array<int, 3> miller_index{};
int cry_symetry = 0;
double top_depth = 0, slab_thick = 0;
// The length of n_car changes along the way: find_uv leaves a unit normal, find_vertex stretches
// it to slab_thick, and cut_surface relies on the stretched form.
Vec3 u_car{}, v_car{}, n_car{};
// Integer coefficients of the chosen in-plane pair on the bulk cell vectors; u_car and v_car are
// the same two vectors in Cartesian form.
std::array<int, 3> u_crystal_base{}, v_crystal_base{};
double length_u = 0, length_v = 0, angle_gamma = 0;
std::vector<Vec3> atoms_position;
std::vector<std::string> element_name;
std::vector<Vec3> atoms_position_suppercell;
std::vector<std::string> element_name_expanded;
std::vector<Vec3> atoms_position_slab;
std::vector<std::string> element_name_slab;
std::string input_name;
double region1_thick = 0;

}  // namespace sur_share

namespace type_substrate {

namespace ss = sur_share;
using base::operator+;
using base::operator-;
using base::operator*;

namespace {

constexpr double kHalfPi = 1.5707963267948966;
constexpr double kPi = 3.141592653589793;

Vec3 mv(const Mat3& m, const Vec3& v) {
  return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2], m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
          m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

Vec3 column(const Mat3& m, int j) { return {m[0][j], m[1][j], m[2][j]}; }

// Mode 2 of lat2mat goes from matrix to parameters: three lengths, then three angles in radians.
// The matrix is passed as a local copy, so the caller's lattice stays const.
std::array<double, 6> params(const Mat3& lat) {
  std::array<double, 6> par{};
  Mat3 m = lat;
  xtools::lat2mat(par, m, 2);
  return par;
}

std::array<double, 6> bulk_params() {
  return {ss::cell_a, ss::cell_b, ss::cell_c, ss::cell_alpha, ss::cell_beta, ss::cell_gamma};
}

// As used here, mode 1 gives the lattice with cell vectors as columns (fractional to Cartesian)
// and mode 3 gives the matrix for the opposite direction.
Mat3 from_params(const std::array<double, 6>& par, int mode) {
  Mat3 m{};
  xtools::lat2mat(par, m, mode);
  return m;
}

// The table is 0-based while element numbers start at 1, so the looked-up number must be at least
// 1.
double radius(const std::string& sym) {
  return elementconst::ele_radii[static_cast<size_t>(xtools::element_for_lookup(sym) - 1)];
}

std::string free_vec(const Vec3& v) {
  return textio::free_real(v[0]) + textio::free_real(v[1]) + textio::free_real(v[2]);
}

// Pads with blanks to exactly eight characters; a longer string would be cut to eight.
std::string pad8(const std::string& s) {
  std::string t = s;
  t.resize(8, ' ');
  return t;
}

[[noreturn]] void no_plane_cell() {
  base::fatal("ERROR: no in-plane cell found for this MILLER_INDEX; please check MILLER_INDEX");
}

// The in-plane pair find_uv chose, in units of the conventional cell's
// vectors (group spg0).
std::pair<Vec3, Vec3> uv_in_cell_units(int spg0) {
  Vec3 cu{}, cv{};
  xtools::miller_con2unit(ss::u_crystal_base, spg0, cu);
  xtools::miller_con2unit(ss::v_crystal_base, spg0, cv);
  return {cu, cv};
}

}  // namespace

// The lattice and num_relaxed_atoms keep their values; just the per-atom arrays are emptied.
void dealloc_substrate(substrate& s) {
  s.ele.clear();
  s.sub_pos.clear();
  s.sub_pos_extra.clear();
  s.subpos_index.clear();
  s.subpos_type.clear();
}

void alloc_substrate() {}
void copy_substrate() {}

// Releases the atom lists but leaves the plane vectors, lengths and angle in place, which is why
// uv_text still works after build_substrate has finished.
void surface_build_clear() {
  ss::element_name.clear();
  ss::element_name_expanded.clear();
  ss::atoms_position.clear();
  ss::atoms_position_suppercell.clear();
  ss::atoms_position_slab.clear();
  ss::element_name_slab.clear();
}

// Must come first: the other cutting steps take the cell, the plane and the depths from the shared
// state filled here. If the element and position lists differ in length, the surplus of the longer
// one is dropped.
void surfgin_surshare(const type_surfgin::surfgin& settings) {
  const auto par = params(settings.bulk.lat);
  ss::cell_a = par[0];
  ss::cell_b = par[1];
  ss::cell_c = par[2];
  ss::cell_alpha = par[3];
  ss::cell_beta = par[4];
  ss::cell_gamma = par[5];
  ss::miller_index = settings.miller_index;
  ss::top_depth = settings.slab_depth;
  ss::slab_thick = settings.slab_total_thick;
  ss::cry_symetry = settings.bulk.spg;
  const size_t m = std::min(settings.bulk.ele.size(), settings.bulk.pos.size());
  ss::atoms_position.assign(settings.bulk.pos.begin(), settings.bulk.pos.begin() + static_cast<long>(m));
  ss::element_name.assign(settings.bulk.ele.begin(), settings.bulk.ele.begin() + static_cast<long>(m));
}

// Lists the ten shortest lattice vectors lying in the plane, groups them by length and picks two
// non-parallel ones as the in-plane cell. The pair is left in sur_share in integer and Cartesian
// form, together with its lengths, its angle and the unit normal.
void find_uv(int spg0) {
  constexpr int kList = 10;
  constexpr double kHuge = DBL_MAX;
  const Mat3 L = from_params(bulk_params(), 1);
  const auto& h = ss::miller_index;
  std::cout << " miller1" << textio::free_int(h[0]) << textio::free_int(h[1]) << textio::free_int(h[2]) << std::endl;
  Mat3 R{};
  xtools::reciprocal_lat(L, R);
  const Vec3 N = double(h[0]) * column(R, 0) + double(h[1]) * column(R, 1) + double(h[2]) * column(R, 2);
  const double nlen = base::length(N);
  // A zero Miller index gives a zero normal. The negated comparison also catches NaN, which would
  // otherwise pass into the division below.
  if (!(nlen > 1e-9) || !std::isfinite(nlen)) no_plane_cell();
  const Vec3 n = (1.0 / nlen) * N;
  const Vec3 a = column(L, 0), b = column(L, 1), c = column(L, 2);
  // Heights of the three cell vectors along the normal. With them the in-plane test costs one
  // short sum for each of the 201 * 201 * 201 = 8120601 combinations, and the full vector is built
  // just for those that pass.
  const double na = base::dot(n, a), nb = base::dot(n, b), nc = base::dot(n, c);

  // Holds squared lengths in ascending order, in step with near_p and norm. The huge fill marks
  // unused slots and cannot match a real direction.
  std::array<double, kList> near_dis;
  near_dis.fill(kHuge);
  std::array<std::array<int, 3>, kList> near_p{};
  std::array<Vec3, kList> norm;
  norm.fill({kHuge, kHuge, kHuge});
  for (int i = -100; i <= 100; ++i)
    for (int j = -100; j <= 100; ++j)
      for (int k = -100; k <= 100; ++k) {
        if (std::abs(i * na + j * nb + k * nc) > 0.001) continue;
        const Vec3 D = static_cast<double>(i) * a + static_cast<double>(j) * b + static_cast<double>(k) * c;
        const double G = base::dot(D, D);
        const double len = std::sqrt(G);
        // The zero vector gets a zero direction instead of a division by zero. It ends up in slot
        // 0 with squared length 0, so real vectors start at slot 1.
        const Vec3 d = len > 0.001 ? (1.0 / len) * D : Vec3{0, 0, 0};
        for (int l = 0; l < kList; ++l) {
          const Vec3& e = norm[static_cast<size_t>(l)];
          const bool same =
              std::abs(d[0] - e[0]) <= 0.001 && std::abs(d[1] - e[1]) <= 0.001 && std::abs(d[2] - e[2]) <= 0.001;
          // A direction already listed keeps its shortest multiple. Replacing in place does not
          // disturb the order, because the scan has already passed every slot that the shorter
          // length would have displaced.
          if (same) {
            if (G < near_dis[static_cast<size_t>(l)] - 0.001) {
              near_dis[static_cast<size_t>(l)] = G;
              near_p[static_cast<size_t>(l)] = {i, j, k};
            }
            break;
          }
          // Inserts before the first clearly longer entry and drops the last one. The 0.001 margin
          // lets vectors of equal length stay in the order they were met, so rounding noise does
          // not reshuffle them.
          if (G < near_dis[static_cast<size_t>(l)] - 0.001) {
            for (int m = kList - 1; m > l; --m) {
              near_dis[static_cast<size_t>(m)] = near_dis[static_cast<size_t>(m - 1)];
              near_p[static_cast<size_t>(m)] = near_p[static_cast<size_t>(m - 1)];
              norm[static_cast<size_t>(m)] = norm[static_cast<size_t>(m - 1)];
            }
            near_dis[static_cast<size_t>(l)] = G;
            near_p[static_cast<size_t>(l)] = {i, j, k};
            norm[static_cast<size_t>(l)] = d;
            break;
          }
        }
      }
  std::array<Vec3, kList> car{};
  for (int m = 0; m < kList; ++m) {
    const auto& p = near_p[static_cast<size_t>(m)];
    car[static_cast<size_t>(m)] = mv(L, Vec3{double(p[0]), double(p[1]), double(p[2])});
  }
  // Length shells of the sorted list.
  std::vector<int> shell{1};
  // Each entry is compared with the first member of its shell, not with its neighbour, so small
  // differences cannot add up. For a square plane cell of side 4 the squares are 0, then 16 four
  // times, then 32 four times, giving shells of 1, 4, 4 and a last partial one.
  double first = near_dis[0];
  for (int m = 1; m < kList; ++m) {
    if (std::abs(near_dis[static_cast<size_t>(m)] - first) < 0.001) {
      ++shell.back();
    } else {
      shell.push_back(1);
      first = near_dis[static_cast<size_t>(m)];
    }
  }
  const int s2 = shell.size() > 1 ? shell[1] : 0;
  const int s3 = shell.size() > 2 ? shell[2] : 0;
  struct Pair {
    int p, q;
    double angle;
    bool obtuse, u_positive;
    int sum_index;
  };
  std::vector<Pair> pairs;
  // Parallel and antiparallel pairs are dropped, since they span no area. The obtuse limit lies
  // 0.001 below a right angle, so a computed 90 degrees counts as obtuse despite rounding.
  auto consider = [&](int p, int q) {
    const double theta = xtools::included_angle_3d(car[static_cast<size_t>(p)], car[static_cast<size_t>(q)], n);
    if (!(theta > 0.001 && theta < kPi - 0.001)) return;
    const auto& up = near_p[static_cast<size_t>(p)];
    const auto& vq = near_p[static_cast<size_t>(q)];
    pairs.push_back({p, q, theta, theta >= 1.5697963267948967, up[0] > 0,
                     std::abs(up[0]) + std::abs(up[1]) + std::abs(up[2]) + std::abs(vq[0]) + std::abs(vq[1]) +
                         std::abs(vq[2])});
  };
  // Slot 0 is the zero vector, so the shortest real shell starts at slot 1. Two members are one
  // vector and its opposite, and the partner must come from the next shell: sides 3 and 4 give
  // squares 9, 9, 16, 16, so slots 1-2 are paired with slots 3-4. With four or more members the
  // pair is sought within the shell itself. Other counts leave no pairs and end in the error
  // below.
  if (s2 == 2) {
    for (int p = 1; p <= 2; ++p)
      for (int q = 3; q < 3 + s3 && q < kList; ++q) consider(p, q);
  } else if (s2 >= 4) {
    for (int p = 1; p <= s2 && p < kList; ++p)
      for (int q = 1; q <= s2 && q < kList; ++q) consider(p, q);
  }
  // A huge entry is no vector: the list was not filled far enough.
  std::erase_if(pairs, [&](const Pair& x) {
    return near_dis[static_cast<size_t>(x.p)] >= kHuge || near_dis[static_cast<size_t>(x.q)] >= kHuge;
  });
  if (pairs.empty()) no_plane_cell();
  // The smallest sum of absolute indices decides first. Among equals, an obtuse angle and a
  // positive first index of u add one point each, and the strict comparison lets the earliest pair
  // win a tie, so the choice is repeatable.
  int min_sum = pairs[0].sum_index;
  for (const auto& x : pairs) min_sum = std::min(min_sum, x.sum_index);
  size_t chosen = 0;
  int best = -1;
  for (size_t e = 0; e < pairs.size(); ++e) {
    if (pairs[e].sum_index != min_sum) continue;
    const int score = 1 + (pairs[e].obtuse ? 1 : 0) + (pairs[e].u_positive ? 1 : 0);
    if (score > best) {
      best = score;
      chosen = e;
    }
  }
  const Pair& w = pairs[chosen];
  ss::u_crystal_base = near_p[static_cast<size_t>(w.p)];
  ss::v_crystal_base = near_p[static_cast<size_t>(w.q)];
  ss::length_u = std::sqrt(near_dis[static_cast<size_t>(w.p)]);
  ss::length_v = std::sqrt(near_dis[static_cast<size_t>(w.q)]);
  ss::angle_gamma = w.angle;
  ss::u_car = car[static_cast<size_t>(w.p)];
  ss::v_car = car[static_cast<size_t>(w.q)];
  ss::n_car = n;

  std::cout << " spacegroup1" << textio::free_int(spg0) << std::endl;
  const auto [cu, cv] = uv_in_cell_units(spg0);
  std::cout << " u=" << free_vec(cu) << std::endl;
  std::cout << " v=" << free_vec(cv) << std::endl;
}

// Reads the pair left in sur_share, so it must follow find_uv for the same plane.
std::string uv_text(int spg0) {
  const auto [cu, cv] = uv_in_cell_units(spg0);
  return free_vec(cu) + '\n' + free_vec(cv) + '\n';
}

// Fills the shared supercell lists with enough bulk translations to cover the slab box, whose
// eight corners span u, v and the heights from top_depth - slab_thick to top_depth. Needs the
// vectors from find_uv.
void find_vertex() {
  const Vec3 n = (1.0 / base::length(ss::n_car)) * ss::n_car;
  const Vec3 top = ss::top_depth * n;
  const Vec3 down = (-ss::slab_thick) * n;
  const Vec3 corners[8] = {top,        top + ss::u_car,        top + ss::v_car,        top + ss::u_car + ss::v_car,
                           top + down, top + ss::u_car + down, top + ss::v_car + down, top + ss::u_car + ss::v_car + down};
  const Mat3 inv = from_params(bulk_params(), 3);
  std::array<long, 3> lo{}, hi{};
  for (int ax = 0; ax < 3; ++ax) {
    lo[static_cast<size_t>(ax)] = LONG_MAX;
    hi[static_cast<size_t>(ax)] = LONG_MIN;
  }
  for (const Vec3& c : corners) {
    const Vec3 f = mv(inv, c);
    for (int ax = 0; ax < 3; ++ax) {
      const long r = std::lround(f[static_cast<size_t>(ax)]);
      lo[static_cast<size_t>(ax)] = std::min(lo[static_cast<size_t>(ax)], r);
      hi[static_cast<size_t>(ax)] = std::max(hi[static_cast<size_t>(ax)], r);
    }
  }
  // Rounding can go up past the cell a corner lies in: 1.6 rounds to 2, yet the corner is in cell
  // 1. One extra cell below covers this. No such margin is needed above for atoms with fractions
  // in [0, 1), because the rounded value is never below the corner's own cell.
  for (auto& l : lo) l -= 1;
  ss::atoms_position_suppercell.clear();
  ss::element_name_expanded.clear();
  const size_t m = ss::element_name.size();
  ss::atoms_position_suppercell.reserve(static_cast<size_t>((hi[0] - lo[0] + 1) * (hi[1] - lo[1] + 1) *
                                                            (hi[2] - lo[2] + 1)) * m);
  for (long x = lo[0]; x <= hi[0]; ++x)
    for (long y = lo[1]; y <= hi[1]; ++y)
      for (long z = lo[2]; z <= hi[2]; ++z)
        for (size_t i = 0; i < m; ++i) {
          ss::atoms_position_suppercell.push_back(ss::atoms_position[i] + Vec3{double(x), double(y), double(z)});
          ss::element_name_expanded.push_back(ss::element_name[i]);
        }
  // cut_surface divides by slab_thick to get heights, so the normal must leave here with exactly
  // that length.
  ss::n_car = ss::slab_thick * n;
}

// Keeps the atoms of the covering block that fall inside the slab box, as fraction along u,
// fraction along v and height in angstrom.
void cut_surface() {
  const Mat3 L = from_params(bulk_params(), 1);
  Mat3 T{};
  for (int i = 0; i < 3; ++i) {
    T[static_cast<size_t>(i)] = {ss::u_car[static_cast<size_t>(i)], ss::v_car[static_cast<size_t>(i)],
                                 ss::n_car[static_cast<size_t>(i)]};
  }
  Mat3 Ti{};
  if (!base::inv_mat(T, Ti))
    base::fatal("ERROR: the slab cell cannot be inverted; please check SLAB_TOTAL_THICK and MILLER_INDEX");
  ss::atoms_position_slab.clear();
  ss::element_name_slab.clear();
  for (size_t j = 0; j < ss::atoms_position_suppercell.size(); ++j) {
    Vec3& C = ss::atoms_position_suppercell[j];
    // Overwrites the shared list from fractional to Cartesian. The step therefore cannot be
    // repeated without running find_vertex again.
    C = mv(L, C);
    Vec3 f = mv(Ti, C);
    // The third component becomes a true height: n_car is slab_thick times the unit normal, so the
    // division leaves the projection on the normal.
    f[2] = base::dot(C, ss::n_car) / ss::slab_thick;
    // The in-plane window is one period wide but shifted by 0.001, so an atom on a cell edge is
    // kept once: fraction 0.0 passes and its image at 1.0 does not, even with slight rounding.
    const bool keep = f[0] >= -0.001 && f[0] < 0.999 && f[1] >= -0.001 && f[1] < 0.999 &&
                      f[2] >= ss::top_depth - ss::slab_thick && f[2] <= ss::top_depth + 0.001;
    if (!keep) continue;
    ss::atoms_position_slab.push_back(f);
    ss::element_name_slab.push_back(ss::element_name_expanded[j]);
  }
}

void surshare_sub(const type_surfgin::surfgin& settings, substrate& s) {
  s.ele = ss::element_name_slab;
  s.sub_pos = ss::atoms_position_slab;
  surface_build_clear();
  // Maps heights to fractions of the slab cell. With a total thickness of 20 and a depth of 2,
  // height 2 becomes 1 and height -18 becomes 0.
  for (Vec3& p : s.sub_pos) p[2] = (p[2] + (settings.slab_total_thick - settings.slab_depth)) / settings.slab_total_thick;
  s.lattice = from_params({ss::length_u, ss::length_v, settings.slab_total_thick, kHalfPi, kHalfPi, ss::angle_gamma}, 1);
}

void minus_miller(const type_surfgin::surfgin& settings, substrate& s) {
  const auto& m = settings.miller4;
  if (std::abs(m[0]) + std::abs(m[1]) + std::abs(m[2]) + std::abs(m[3]) == 0 || s.sub_pos.empty()) return;
  const std::pair<int, size_t> pairs[3] = {{m[0], 0}, {m[1], 1}, {m[3], 2}};
  for (const auto& [component, axis] : pairs) {
    double hi = -DBL_MAX, lo = DBL_MAX;
    for (const Vec3& p : s.sub_pos) {
      hi = std::max(hi, p[axis]);
      lo = std::min(lo, p[axis]);
    }
    if (component < 0)
      for (Vec3& p : s.sub_pos) p[axis] = (hi + lo) - p[axis];
  }
}

void build_substrate(const type_surfgin::surfgin& settings, substrate& s, int spg0) {
  surfgin_surshare(settings);
  find_uv(spg0);
  find_vertex();
  cut_surface();
  surshare_sub(settings, s);
  minus_miller(settings, s);
}

namespace {
// A whole count in the free-format integer field, also past the range of long long.
std::string count_text(long double v) {
  // The limit sits just below the largest long long, since converting a larger floating value to
  // that type is undefined.
  if (v < 9.0e18L) return textio::free_int(static_cast<long long>(v));
  char buf[64];
  std::snprintf(buf, sizeof buf, " %11.0Lf", v);
  return buf;
}
}  // namespace

// Rows of the matrix give the new in-plane vectors in units of the old ones. Translated copies of
// the slab are laid over the new cell and those inside it are kept. The record is changed at the
// very end, so an early return leaves it intact.
void reconstruct_base(const type_surfgin::surfgin& settings, substrate& s, bool& ok) {
  ok = false;
  const auto par = params(s.lattice);
  const auto& M = settings.matrix_notation;
  // Wide integers: the corner sums of a large matrix do not fit an int.
  const long long m11 = M[0][0], m12 = M[0][1], m21 = M[1][0], m22 = M[1][1];
  // Bounds of the new cell's four corners in old cell units, widened by one; the upper bound is
  // exclusive in the loops. For the matrix 2 0 / 0 2 both ranges run from -1 to 2, which makes 16
  // translations, or 160 candidates for a 10-atom slab.
  const long long lo1 = std::min({0LL, m11, m21, m11 + m21}) - 1, hi1 = std::max({0LL, m11, m21, m11 + m21}) + 1;
  const long long lo2 = std::min({0LL, m12, m22, m12 + m22}) - 1, hi2 = std::max({0LL, m12, m22, m12 + m22}) + 1;
  const size_t n = std::min(s.ele.size(), s.sub_pos.size());
  // The candidate count is bounded before anything is built; long double keeps
  // the product exact enough to compare however large the matrix.
  const long double candidates =
      static_cast<long double>(hi1 - lo1) * static_cast<long double>(hi2 - lo2) * static_cast<long double>(n);
  if (candidates > static_cast<long double>(kMaxSupercellCandidates)) {
    std::cout << " LIMIT" << textio::free_int(lo1) << textio::free_int(lo2) << textio::free_int(hi1)
              << textio::free_int(hi2) << '\n'
              << " Too large" << count_text(candidates)
              << textio::free_int(static_cast<long long>(s.sub_pos.size()))
              << textio::free_int(static_cast<long long>(s.ele.size())) << std::endl;
    return;
  }
  const double a = par[0], b = par[1], g = par[5];
  // Old in-plane vectors in a flat frame with b along the second axis. Lengths and angles do not
  // depend on this choice, and they are all that is taken from it for the new lattice.
  const std::array<double, 2> va{a * std::sin(g), a * std::cos(g)}, vb{0.0, b};
  const double f11 = static_cast<double>(m11), f12 = static_cast<double>(m12), f21 = static_cast<double>(m21),
               f22 = static_cast<double>(m22);
  const std::array<double, 2> A{f11 * va[0] + f12 * vb[0], f11 * va[1] + f12 * vb[1]};
  const std::array<double, 2> B{f21 * va[0] + f22 * vb[0], f21 * va[1] + f22 * vb[1]};
  const double D = A[0] * B[1] - B[0] * A[1];
  // D is the area of the old cell times the matrix determinant, so this test also protects the
  // divisions by detm below. Written as a negation, it rejects NaN too.
  if (!(std::abs(D) >= 0.001)) return;
  const double detm = f11 * f22 - f12 * f21;
  std::vector<Vec3> pos;
  std::vector<std::string> ele;
  for (long long i = lo1; i < hi1; ++i)
    for (long long j = lo2; j < hi2; ++j)
      for (size_t k = 0; k < n; ++k) {
        const double u = s.sub_pos[k][0] + static_cast<double>(i), w = s.sub_pos[k][1] + static_cast<double>(j);
        // Solves for the coordinates in the new cell by Cramer's rule; the height fraction is
        // untouched. With the matrix 2 0 / 0 2, an atom at u = 1.3, w = 0.5 lands at 0.65, 0.25.
        const Vec3 p{(u * f22 - w * f21) / detm, (w * f11 - u * f12) / detm, s.sub_pos[k][2]};
        if (!xtools::is_in_cell(p)) continue;
        pos.push_back(p);
        ele.push_back(pad8(textio::trim_right(s.ele[k]).substr(0, 4)));
      }
  std::array<std::array<double, 2>, 2> v{};
  v[0] = {A[0], B[0]};
  v[1] = {A[1], B[1]};
  const double gp = xtools::included_angle(v);
  s.lattice = from_params({std::hypot(A[0], A[1]), std::hypot(B[0], B[1]), par[2], par[3], par[4], gp}, 1);
  s.sub_pos = std::move(pos);
  s.ele = std::move(ele);
  ok = true;
}

// A selection sort that swaps labels and positions together. Equality within a tolerance is not
// transitive, so this rule would not be a valid comparator for std::sort.
void sort_substrate(substrate& s) {
  const size_t n = std::min(s.ele.size(), s.sub_pos.size());
  if (n < 2) return;
  const double c = params(s.lattice)[2];
  auto key = [&](size_t k) { return s.sub_pos[k][2] * c; };
  for (size_t i = 0; i + 1 < n; ++i) {
    size_t best = i;
    for (size_t j = i + 1; j < n; ++j) {
      const double d = key(j) - key(best);
      if (d > 0.001 ||
          (std::abs(d) <= 0.001 && xtools::atomic_symbol2number(s.ele[j]) < xtools::atomic_symbol2number(s.ele[best])))
        best = j;
    }
    if (best != i) {
      std::swap(s.ele[i], s.ele[best]);
      std::swap(s.sub_pos[i], s.sub_pos[best]);
    }
  }
}

// Expects atoms sorted by descending height. A layer is every atom within the tolerance of its
// topmost atom, not of the atom just above. With heights 10, 9.9, 8, 7.9, 6, tolerance 0.5, two
// layers and one relaxed, the first layer ends after 2 atoms, which become the relaxed count, and
// the second after 4.
void multi_substrate(const type_surfgin::surfgin& settings, substrate& whole, substrate& layered) {
  const int L = settings.slab_num_layers;
  int R = settings.num_relaxed_layers;
  if (R > L) {
    std::cout << "WARN: one of the relaxed layers is bigger than total layers, will set relax_layer to layer."
              << std::endl;
    R = L;
  }
  const auto par = params(whole.lattice);
  const double c_old = par[2], t = settings.slab_tolerance;
  const size_t n = std::min(whole.ele.size(), whole.sub_pos.size());
  layered.num_relaxed_atoms = 0;
  bool relaxed_set = false;
  size_t j = 0;
  int k = 1;
  auto height = [&](size_t i) { return whole.sub_pos[i][2] * c_old; };
  do {
    // Atoms must remain below every layer kept: a slab that runs out of atoms
    // before the last layer closes is too thin for the layers asked for.
    if (j >= n) {
      base::fatal("ERROR: the cut slab holds fewer layers than SLAB_NUM_LAYERS; raise SLAB_TOTAL_THICK or lower "
                  "SLAB_NUM_LAYERS");
    }
    const double ref = height(j);
    while (j < n && ref - height(j) <= t) ++j;
    if (j >= n)
      base::fatal("ERROR: the cut slab holds fewer layers than SLAB_NUM_LAYERS; raise SLAB_TOTAL_THICK or lower "
                  "SLAB_NUM_LAYERS");
    ++k;
    // k is already one past the layer just closed, so this fires when layer R ends. With R = 0 it
    // never fires and the relaxed count stays 0.
    if (!relaxed_set && k == R + 1) {
      layered.num_relaxed_atoms = static_cast<int>(j);
      relaxed_set = true;
    }
  } while (k <= L);
  const size_t n_keep = j;
  layered.sub_pos.assign(whole.sub_pos.begin(), whole.sub_pos.begin() + static_cast<long>(n_keep));
  layered.ele.assign(whole.ele.begin(), whole.ele.begin() + static_cast<long>(n_keep));
  whole.num_relaxed_atoms = layered.num_relaxed_atoms;
  const double z_top = whole.sub_pos[0][2], z_low = whole.sub_pos[n_keep - 1][2];
  // The new cell is the height of the kept layers plus the vacuum, with the lowest kept atom
  // placed 5 above the cell bottom. Kept layers 10 high and a vacuum of 20 give a cell of 30, with
  // atoms from 5/30 to 15/30.
  const double c_new = (z_top - z_low) * c_old + settings.slab_vacuum_thick;
  for (Vec3& p : layered.sub_pos) p[2] = ((p[2] - z_low) * c_old + 5.0) / c_new;
  layered.lattice = from_params({par[0], par[1], c_new, par[3], par[4], par[5]}, 1);
  // The tags end up in the full record and the layered one is left without any. Without caps they
  // cover all atoms of the full slab; with caps they cover the kept atoms followed by the
  // hydrogens.
  if (!settings.cap_bonds_with_h) {
    layered.subpos_type.clear();
    whole.subpos_type.assign(n, 2);
    for (int i = 0; i < whole.num_relaxed_atoms; ++i) whole.subpos_type[static_cast<size_t>(i)] = 1;
  } else {
    capbond_with_h(whole, layered);
    whole.subpos_type = layered.subpos_type;
    layered.subpos_type.clear();
  }
}

// Charges match within 0.001, so 0.25 or any other value outside the table gives the fallback
// label.
std::string hydrogen_label(double q) {
  // No pseudo-hydrogen of charge 0.25 exists in the element table.
  static const std::pair<double, const char*> table[] = {
      {0.5, "H.5"}, {0.75, "H.75"}, {1.0, "H"}, {1.25, "H1.25"}, {1.5, "H1.5"}};
  for (const auto& [value, label] : table)
    if (std::abs(q - value) < 0.001) return label;
  return "H_s";
}

// Adds one hydrogen for each bond between a kept atom and a removed one, so an atom that lost two
// neighbours gets two. The kept atoms must be the first ones of the full record in the same order,
// and the layered lattice, positions and relaxed count must already be set.
void capbond_with_h(const substrate& whole, substrate& layered) {
  const double kBond = static_cast<double>(1.2f), kCap = static_cast<double>(0.8f);
  const size_t n_keep = layered.ele.size();
  const size_t n_whole = std::min(whole.ele.size(), whole.sub_pos.size());
  // Slot 0 is hydrogen, element number 1.
  const double r_h = elementconst::ele_radii[0];
  struct Cap {
    size_t i;
    Vec3 image;
    size_t j;
  };
  std::vector<Cap> caps;
  for (size_t i = 0; i < n_keep; ++i) {
    const double ri = radius(whole.ele[i]);
    for (size_t j = n_keep; j < n_whole; ++j) {
      const double rj = radius(whole.ele[j]);
      for (int a = -1; a <= 1; ++a)
        for (int b = -1; b <= 1; ++b) {
          // Neighbours are also sought across the in-plane cell borders; the height is not
          // shifted, as the removed atoms are already at their real heights below the kept layers.
          const Vec3 img = whole.sub_pos[j] + Vec3{double(a), double(b), 0.0};
          if (xtools::dist(whole.sub_pos[i], img, whole.lattice) < kBond * (ri + rj)) caps.push_back({i, img, j});
        }
    }
  }
  const size_t n_h = caps.size();
  std::cout << "Number of passivation H atoms: " << textio::trim(xtools::int2str(static_cast<long long>(n_h)))
            << std::endl;
  std::vector<std::string> sym(layered.ele);
  std::vector<Vec3> pos(whole.sub_pos.begin(), whole.sub_pos.begin() + static_cast<long>(n_keep));
  for (const Cap& cap : caps) {
    Vec3 p = cap.image;
    xtools::move_along(p, whole.sub_pos[cap.i], whole.lattice, kCap * (r_h + radius(whole.ele[cap.i])));
    pos.push_back(p);
    // The hydrogen carries what the removed atom supplied to a two-electron bond: a decomposed
    // charge of 1.25 leaves 0.75 and gives the label H.75.
    sym.push_back(pad8(hydrogen_label(2.0 - xtools::decomposed_charge(whole.ele[cap.i], whole.ele[cap.j]))));
  }
  // Into the layered cell: same in-plane cell, third vector along z in both.
  const Mat3 inv = from_params(params(layered.lattice), 3);
  // Kept atoms and caps are placed in the frame of the full slab, so one common height offset,
  // taken from the first atom, moves them into the vacuum cell. An empty slab has no first atom to
  // read and keeps an offset of 0.
  double shift = 0.0;
  if (n_keep > 0) shift = mv(layered.lattice, layered.sub_pos[0])[2] - mv(whole.lattice, pos[0])[2];
  for (Vec3& p : pos) {
    Vec3 cart = mv(whole.lattice, p);
    cart[2] += shift;
    p = mv(inv, cart);
  }
  const size_t total = n_keep + n_h;
  layered.sub_pos_extra.assign(total, Vec3{0, 0, 0});
  layered.subpos_index.assign(total, 0);
  std::cout << " qqqqq" << textio::free_int(static_cast<long long>(n_h)) << std::endl;
  // Starts with every atom as fixed, then marks the hydrogens, which follow the kept atoms, and
  // the leading relaxed ones.
  layered.subpos_type.assign(total, 2);
  for (size_t i = 0; i < total; ++i) {
    if (i >= n_keep)
      layered.subpos_type[i] = 3;
    else if (static_cast<int>(i) < layered.num_relaxed_atoms)
      layered.subpos_type[i] = 1;
  }
  layered.ele = std::move(sym);
  layered.sub_pos = std::move(pos);
}

void cif_substrate(const substrate& s, const std::string& file) {
  xtools::write_cif_p1_mat("substrate", s.lattice, s.ele, s.sub_pos, textio::trim(file));
}

void surf_substrate(const substrate& s, const std::string& file) {
  std::vector<bool> flags(s.ele.size(), false);
  // A negative count is raised to 0 before the cast, which would otherwise turn it into a huge
  // unsigned number and free every atom.
  const size_t free = std::min(flags.size(), static_cast<size_t>(std::max(0, s.num_relaxed_atoms)));
  for (size_t i = 0; i < free; ++i) flags[i] = true;
  xtools::write_cif_select("Surf", s.lattice, s.ele, s.sub_pos, flags, file);
}

}  // namespace type_substrate
