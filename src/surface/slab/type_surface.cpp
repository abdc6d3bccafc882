// Slab record operations, bond graph, clash checks, random generator and swarm move.
#include "surface/slab/type_surface.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>

#include "base/array.h"
#include "base/basemath.h"
#include "base/elementconst.h"
#include "base/fatal.h"
#include "base/random.h"
#include "base/signals.h"
#include "base/textio.h"
#include "surface/toolkit/xtools.h"

namespace type_surface {
using base::operator-;

namespace {

double radius_of(const std::string& symbol) {
  return xtools::element_radius(symbol);
}

// Looks the radii up once per atom, index for index with ele, so the pair loops that follow need
// no lookup by symbol.
void radii_of(const std::vector<std::string>& ele, std::vector<double>& r) {
  r.resize(ele.size());
  for (size_t i = 0; i < ele.size(); ++i) r[i] = radius_of(ele[i]);
}

// Clash of atom i (position p, radius ri) with the first `upto` slab atoms and
// all substrate atoms; `self` also tests atom i against its own images.
bool clashes(const spgmodule::ImageChecker& img, const Vec3& p, double ri, const std::vector<Vec3>& pos,
             const std::vector<double>& r, size_t upto, const std::vector<Vec3>& sub_pos,
             const std::vector<double>& sub_r) {
  // Callers pass the tested atom's own index as upto, so it meets only the atoms before it and
  // never itself. With radii 1.1 and 0.7 the limit is 0.7 * 1.8 = 1.26 angstrom.
  for (size_t j = 0; j < upto; ++j)
    if (img.too_close(p - pos[j], 0.7 * (ri + r[j]), false)) return true;
  for (size_t j = 0; j < sub_pos.size(); ++j)
    if (img.too_close(p - sub_pos[j], 0.7 * (ri + sub_r[j]), false)) return true;
  return false;
}

// Whole-slab clash test with the radii already looked up.
bool clash_free(const spgmodule::ImageChecker& img, const std::vector<Vec3>& pos, const std::vector<double>& r,
                const std::vector<Vec3>& sub_pos, const std::vector<double>& sub_r) {
  const size_t n = pos.size();
  if (n < 1) return false;
  // Every ordered pair is tested, including j == i. There the difference is zero, and the last
  // argument of too_close marks the atom's test against its own images.
  for (size_t i = 0; i < n; ++i) {
    if ((i & 15) == 0) base::stop_if_signalled();  // a row costs a test with every atom
    for (size_t j = 0; j < n; ++j)
      if (img.too_close(pos[i] - pos[j], 0.7 * (r[i] + r[j]), j == i)) return false;
    for (size_t s = 0; s < sub_pos.size(); ++s)
      if (img.too_close(pos[i] - sub_pos[s], 0.7 * (r[i] + sub_r[s]), false)) return false;
  }
  return true;
}

// Length of cell vector k, read down column k. Dividing an angstrom length by it gives a
// fractional step along that axis.
double cell_length(const Mat3& lat, int k) { return std::sqrt(lat[0][k] * lat[0][k] + lat[1][k] * lat[1][k] + lat[2][k] * lat[2][k]); }

}  // namespace

// ---- record ----------------------------------------------------------------------

void purealloc_surface(surface& s, int n, int m) {
  // Negative counts are raised to 0 before the conversion, because -1 as size_t would ask for a
  // huge array.
  const size_t nn = static_cast<size_t>(std::max(n, 0)), mm = static_cast<size_t>(std::max(m, 0));
  s.sub_ele.assign(mm, std::string());
  s.sub_pos.assign(mm, Vec3{});
  s.ele.assign(nn, std::string());
  s.pos.assign(nn, Vec3{});
  s.pos_twn.assign(nn, Vec3{});
  s.pos_ini.assign(nn, Vec3{});
  s.vel.assign(nn, Vec3{});
  // These three cover slab and substrate together: with n = 4 and m = 10 they hold 14 entries, and
  // substrate atom j sits at 4 + j.
  s.bond_num.assign(nn + mm, 0);
  s.relaxed.assign(nn + mm, false);
  s.posindex.assign(nn + mm, 0);
}

void random_velo_surface(surface& s) {
  for (Vec3& v : s.vel)
    for (double& c : v) c = base::random_uniform();
}

void dealloc_surface(surface& s) {
  s.ele.clear();
  s.pos.clear();
  s.pos_ini.clear();
  s.vel.clear();
  s.sub_ele.clear();
  s.sub_pos.clear();
  s.bond_num.clear();
  s.relaxed.clear();
  s.posindex.clear();
}

void random_vel_surface(surface& s, double max_vel) {
  for (int k = 0; k < 3; ++k) {
    // The limit is in angstrom but velocities are fractional, so each axis has its own bound: 1.2
    // along a 6 angstrom vector gives draws from -0.2 up to 0.2. vel must already have its final
    // length, since only existing entries are filled.
    const double vmax = max_vel / cell_length(s.lat_matrix, k);
    for (Vec3& v : s.vel) v[static_cast<size_t>(k)] = -vmax + 2.0 * vmax * base::random_uniform();
  }
}

std::string system_kind(const std::string& system_type) {
  const std::string t = textio::trim(system_type);
  return t == "DEFECTS" ? std::string("DEFECT") : t;
}

void check_system_type(const std::string& system_type) {
  const std::string t = system_kind(system_type);
  if (t != "SURFACE" && t != "INTERFACE" && t != "DEFECT")
    base::fatal_framed(base::frame_centred("ERROR: SYSTEM_TYPE '" + textio::trim(system_type) + "' is unknown"),
                       "SYSTEM_TYPE must be SURFACE, INTERFACE, DEFECT or DEFECTS.");
}

// ---- twin copy -------------------------------------------------------------------

void build_twin_surf(surface& s, const type_input::input& inp) {
  const std::string kind = system_kind(inp.system_type);
  double centre = 0.5;  // the input check refuses other system types
  if (kind == "SURFACE") {
    // The starting values are reversed extremes, so the first substrate atom replaces both.
    // Heights from 0.1 to 0.3 give a centre of 0.2.
    double hi = -std::numeric_limits<double>::max(), lo = std::numeric_limits<double>::max();
    for (const Vec3& p : s.sub_pos) {
      hi = std::max(hi, p[2]);
      lo = std::min(lo, p[2]);
    }
    centre = s.sub_pos.empty() ? 0.0 : (hi + lo) / 2.0;
  } else if (kind == "INTERFACE" || kind == "DEFECT") {
    // The twin box has to be copied before the centre is taken from it. The midpoint maps the
    // lower z bound of the search box onto the upper z bound of the twin box: with 0.6 and 0.4 the
    // centre is 0.5, and z = 0.6 goes to 0.4.
    s.sch_box_twn = inp.sch_box_twn;
    centre = (s.sch_box[2][0] + s.sch_box_twn[2][1]) / 2.0;
  }
  // Mode 1 wins when the two flags differ, so twin_surface 2 with twin_interface 1 gives the
  // inversion. With neither flag set, no atom is copied and pos_twn is only wrapped.
  int mode = 0;
  if (inp.twin_surface == 1 || inp.twin_interface == 1)
    mode = 1;
  else if (inp.twin_surface == 2 || inp.twin_interface == 2)
    mode = 2;
  const size_t n = std::min(s.pos.size(), s.pos_twn.size());
  for (size_t i = 0; i < n && mode != 0; ++i) {
    const Vec3& p = s.pos[i];
    if (mode == 1) {
      // With centre 0.5 the point (0.2, 0.3, 0.7) becomes (0.8, 0.7, 0.3). The shift is a
      // Cartesian length, hence the conversion to Cartesian and back around it.
      Vec3 f{1.0 - p[0], 1.0 - p[1], 2.0 * centre - p[2]}, c{};
      xtools::dire2car(f, s.lat_matrix, c);
      c[0] -= s.shift_x;
      c[1] -= s.shift_y;
      xtools::car2dire(c, s.lat_matrix, s.pos_twn[i]);
    } else {
      s.pos_twn[i] = {p[0], p[1], 2.0 * centre - p[2]};
    }
  }
  // Subtracting the floor wraps both ways: -0.1 becomes 0.9 and 1.25 becomes 0.25.
  for (Vec3& p : s.pos_twn)
    for (double& v : p) v -= std::floor(v);
}

// ---- bond graph --------------------------------------------------------------------

void cal_lapmat(const surface& s, std::vector<std::vector<double>>& lap_matrix, double max_bond_ratio) {
  // Slab atoms go first, so a matrix row has the same index as the atom's entry in bond_num and
  // relaxed.
  std::vector<std::string> ele(s.ele);
  ele.insert(ele.end(), s.sub_ele.begin(), s.sub_ele.end());
  std::vector<Vec3> pos(s.pos);
  pos.insert(pos.end(), s.sub_pos.begin(), s.sub_pos.end());
  xtools::adjacent_matrix(s.lat_matrix, ele, pos, lap_matrix, max_bond_ratio);
  // Negates the adjacency row and puts the sum of its bonds on the diagonal, so each row sums to
  // zero. For two bonded atoms the row (0, 1) becomes (1, -1).
  for (size_t i = 0; i < lap_matrix.size(); ++i) {
    double deg = 0.0;
    for (size_t j = 0; j < lap_matrix.size(); ++j) {
      lap_matrix[i][j] = -lap_matrix[i][j];
      deg += lap_matrix[i][j];
    }
    lap_matrix[i][i] = -deg;
  }
}

void cal_connectivity(std::vector<std::vector<double>>& lap_matrix, bool& connected) {
  const int n = static_cast<int>(lap_matrix.size());
  if (n < 2) {  // no second eigenvalue: one atom (or none) is one piece
    connected = true;
    return;
  }
  base::Array2<double> a(n, n), v(n, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) a(i, j) = lap_matrix[static_cast<size_t>(i)][static_cast<size_t>(j)];
  // After this call the eigenvalues stand on the diagonal of a, which is copied back over
  // lap_matrix. A caller that still needs the Laplacian must keep its own copy.
  base::eign(a, n, v);
  std::vector<double> ev(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) lap_matrix[static_cast<size_t>(i)][static_cast<size_t>(j)] = a(i, j);
    ev[static_cast<size_t>(i)] = a(i, i);
  }
  std::vector<int> ind;
  xtools::sort_real(ev, ind);
  // A Laplacian has one zero eigenvalue for each separate piece. Two unbonded atoms give 0 and 0,
  // so they are not connected; one bond between them gives 0 and 2. The tolerance absorbs rounding
  // around zero.
  connected = !(std::fabs(ev[1]) < 0.001);
}

void eliminate_discon_units(surface& s, const std::vector<bool>& visited) {
  const size_t n = s.ele.size();
  // The number of substrate flags comes from the length of relaxed; the test keeps the unsigned
  // subtraction from wrapping.
  const size_t m = s.relaxed.size() >= n ? s.relaxed.size() - n : 0;
  std::vector<std::string> ele;
  std::vector<Vec3> pos;
  std::vector<bool> relaxed;
  for (size_t i = 0; i < n; ++i)
    if (i < visited.size() && visited[i]) {
      ele.push_back(s.ele[i]);
      pos.push_back(s.pos[i]);
      relaxed.push_back(s.relaxed[i]);
    }
  // The substrate flags are read at the old offset n, so the old array must stay in place until
  // this loop ends. With three slab atoms, the middle one dropped, and two substrate atoms, the
  // flags shrink from 5 to 4 and the substrate part starts at 2.
  for (size_t j = 0; j < m; ++j) relaxed.push_back(s.relaxed[n + j]);
  s.ele = std::move(ele);
  s.pos = std::move(pos);
  s.relaxed = std::move(relaxed);
}

// ---- random generation and checks ------------------------------------------------

bool totalrandom_surface2(surface& s) {
  const size_t n = s.pos.size();
  if (n < 1) return true;
  // All region indices are checked before the first draw, so a missing region fails with the
  // positions untouched.
  for (size_t h = 0; h < n; ++h) {
    const int t = h < s.sch_id.size() ? s.sch_id[h] : -1;
    if (t < 0 || static_cast<size_t>(t) >= s.sch_lim_typ.size()) return false;  // no region to draw from
  }
  std::vector<double> r, sub_r;
  radii_of(s.ele, r);
  radii_of(s.sub_ele, sub_r);
  const spgmodule::ImageChecker img = xtools::in_plane_checker(s.lat_matrix);
  for (size_t h = 0; h < n; ++h) {
    const Box& box = s.sch_lim_typ[static_cast<size_t>(s.sch_id[h])];
    bool placed = false;
    // Each draw overwrites the atom's position and is tested against atoms 0 to h - 1 and the
    // substrate. Atoms already placed are never moved again, so a crowded start can leave no room
    // for a later one.
    for (int draw = 0; draw < kDrawsPerAtom && !placed; ++draw) {
      base::stop_if_signalled();  // each draw is tested against every atom placed so far
      for (int k = 0; k < 3; ++k)
        s.pos[h][static_cast<size_t>(k)] = box[k][0] + base::random_uniform() * (box[k][1] - box[k][0]);
      // The first atom is taken at once; the caller's whole-slab check catches a
      // first atom on top of the substrate.
      placed = h == 0 || !clashes(img, s.pos[h], r[h], s.pos, r, h, s.sub_pos, sub_r);
    }
    // On failure this atom keeps its last rejected draw and later atoms keep their old
    // coordinates, so the positions must not be used.
    if (!placed) return false;
  }
  return true;
}

void totalrandom_surface(surface& s) {
  // One buffer serves all three axes in turn: x is drawn for the whole slab, then y, then z.
  std::vector<double> row(s.pos.size());
  for (int k = 0; k < 3; ++k) {
    xtools::rand_num1(row, s.sch_box[k][0], s.sch_box[k][1]);
    for (size_t i = 0; i < s.pos.size(); ++i) s.pos[i][static_cast<size_t>(k)] = row[i];
  }
}

void discheck_surface(const surface& s, double threshold, bool& ok) {
  // Set first so that every early return reports failure. Here one distance applies to all pairs
  // whatever their elements, while discheck_surface_new scales the limit with the radii.
  ok = false;
  const size_t n = s.pos.size();
  if (n < 1) return;
  const spgmodule::ImageChecker img = xtools::in_plane_checker(s.lat_matrix);
  for (size_t i = 0; i < n; ++i) {
    if ((i & 15) == 0) base::stop_if_signalled();
    for (size_t j = 0; j < n; ++j)
      if (img.too_close(s.pos[i] - s.pos[j], threshold, j == i)) return;
  }
  for (size_t i = 0; i < n; ++i)
    for (const Vec3& q : s.sub_pos)
      if (img.too_close(s.pos[i] - q, threshold, false)) return;
  ok = true;
}

void discheck_surf(const surface& s, int idx, bool& ok) {
  ok = false;
  // An index outside the slab reports failure instead of reading past the arrays.
  if (s.pos.empty() || idx < 0 || static_cast<size_t>(idx) >= s.pos.size()) return;
  std::vector<double> r, sub_r;
  radii_of(s.ele, r);
  radii_of(s.sub_ele, sub_r);
  const spgmodule::ImageChecker img = xtools::in_plane_checker(s.lat_matrix);
  const size_t i = static_cast<size_t>(idx);
  // Only atoms before idx are compared, so calling this for each index in rising order covers
  // every slab pair once. An atom's own images are left to discheck_surface_new.
  ok = !clashes(img, s.pos[i], r[i], s.pos, r, i, s.sub_pos, sub_r);
}

void discheck_surface_new(const surface& s, bool& ok) {
  std::vector<double> r, sub_r;
  radii_of(s.ele, r);
  radii_of(s.sub_ele, sub_r);
  ok = clash_free(xtools::in_plane_checker(s.lat_matrix), s.pos, r, s.sub_pos, sub_r);
}

// ---- swarm move ------------------------------------------------------------------

double clamp_velocity(double v, double vmax) {
  if (v > vmax) return vmax;
  if (v < -vmax) return -vmax;
  return v;
}

// The coordinate is set just inside the wall, not mirrored by its overshoot: with hi = 0.5 and
// vmax = 0.2, any q above 0.5 becomes 0.48. A value exactly on a bound stays. The box must be
// wider than vmax / 10 for the result to lie inside it.
void reflect_in_box(double& q, double& v, double lo, double hi, double vmax) {
  if (q > hi) {
    q = hi - vmax / 10.0;
    v = 0.0;
  } else if (q < lo) {
    q = lo + vmax / 10.0;
    v = 0.0;
  }
}

void pso_move(surface& out, const surface& current, const surface& pbest, const surface& gbest,
              const type_input::input& inp, int generation, bool& ok) {
  std::cout << " pso_move" << std::endl;
  ok = true;
  double vmax[3];
  for (int k = 0; k < 3; ++k) vmax[k] = inp.pso_max_vel / cell_length(out.lat_matrix, k);
  const double w = xtools::pso_weight(generation, inp.max_iteration);
  // The symbols of out set the atom count, so current, pbest and gbest must hold at least that
  // many entries, in the same atom order.
  const size_t n = out.ele.size();
  out.vel.resize(n);
  out.pos.resize(n);

  Box box = out.sch_box;
  if (textio::trim(inp.system_type) == "SURFACE") {
    // For a surface the box is rebuilt from the highest substrate atom, with angstrom heights
    // divided by the length of the third cell vector. With ztop 0.4, length 20, 1.0 kept free and
    // thickness 3.0, z runs from 0.45 to 0.60. Other system types keep the box stored in out.
    double ztop = -std::numeric_limits<double>::max();
    for (const Vec3& p : current.sub_pos) ztop = std::max(ztop, p[2]);
    const double c = cell_length(out.lat_matrix, 2);
    box[0] = {0.0, 1.0};
    box[1] = {0.0, 1.0};
    box[2][0] = ztop + inp.forbi_thickness / c;
    box[2][1] = box[2][0] + inp.surface_thickness / c;
  }
  std::vector<double> r, sub_r;
  radii_of(out.ele, r);
  radii_of(out.sub_ele, sub_r);
  const spgmodule::ImageChecker img = xtools::in_plane_checker(out.lat_matrix);

  long tries = 0;
  for (;;) {
    // Giving up leaves the last rejected positions and velocities in out, so the caller has to
    // look at ok before using them.
    if (++tries > kPsoMoveTries) {
      ok = false;
      break;
    }
    for (size_t i = 0; i < n; ++i)
      for (size_t k = 0; k < 3; ++k) {
        // Fresh random factors are drawn for each component on every try, and each try starts
        // again from current, so rejected moves do not add up.
        const double r1 = base::random_uniform(), r2 = base::random_uniform();
        const double x = current.pos_ini[i][k];
        // The pull is measured between the pos_ini arrays, while the step is later added to pos.
        // With x = 0.30, pbest 0.40, gbest 0.20, r1 = 0.5 and r2 = 0.25 the pull is 2 * (0.05 -
        // 0.025) = 0.05; w * vel is added before the clamp.
        const double v = 2.0 * (r1 * (pbest.pos_ini[i][k] - x) + r2 * (gbest.pos_ini[i][k] - x)) +
                         w * current.vel[i][k];
        out.vel[i][k] = clamp_velocity(v, vmax[k]);
      }
    for (size_t i = 0; i < n; ++i)
      for (size_t k = 0; k < 3; ++k) {
        double q = current.pos[i][k] + out.vel[i][k];
        // The velocity is passed by reference, so a component stopped at a wall is stored as zero
        // and does not push outwards in the next generation.
        reflect_in_box(q, out.vel[i][k], box[k][0], box[k][1], vmax[k]);
        out.pos[i][k] = q;
      }
    // Has to come before the clash test, so that the positions tested are the ones that are kept.
    xtools::unit_constraints(out.pos);
    if (clash_free(img, out.pos, r, out.sub_pos, sub_r)) {
      std::cout << " same_flag2 F" << std::endl;
      if (inp.twin_surface != 0 || inp.twin_interface != 0) build_twin_surf(out, inp);
      break;
    }
  }
  std::cout << "PSO move tries: " << textio::trim(xtools::int2str(tries)) << std::endl;
}

}  // namespace type_surface

// ---- random point on a sphere ----------------------------------------------------

namespace type_surface {

namespace {

// Inside lim, or inside one of its images shifted by one cell along x and/or y.
bool inside_limits(const Vec3& p, const Box& lim) {
  // The height gets no shifted images, because the slab is periodic only in the plane.
  if (p[2] < lim[2][0] || p[2] > lim[2][1]) return false;
  for (int k = 0; k < 2; ++k) {
    bool in = false;
    // Bounds are inclusive and each axis finds its image on its own. For limits 0.9 to 1.1, the
    // coordinate 0.05 is inside through d = -1, which gives -0.1 to 0.1.
    for (int d = -1; d <= 1 && !in; ++d) in = p[static_cast<size_t>(k)] >= lim[k][0] + d && p[static_cast<size_t>(k)] <= lim[k][1] + d;
    if (!in) return false;
  }
  return true;
}

}  // namespace

void random_tar_pos(double r, const Vec3& c, Vec3& result, const surface& s, const Box& lim, bool& ok) {
  const double pi = std::acos(-1.0);
  const Mat3& L = s.lat_matrix;
  // Cosines of the polar angle at which the sphere meets the two z limits. With centre 0.5, limits
  // 0.45 and 0.55, height 20 and r = 2 they are -0.5 and 0.5, so theta runs from 120 down to 60
  // degrees.
  const double klo = (lim[2][0] - c[2]) * L[2][2] / r, khi = (lim[2][1] - c[2]) * L[2][2] / r;
  ok = false;
  // A lower limit above the top of the sphere leaves nothing to draw, and so does an upper limit
  // below its bottom, tested two lines on. A limit beyond a pole on the other side is cut to that
  // pole.
  if (!(r > 0.0) || klo > 1.0) return;
  const double th1 = klo < -1.0 ? pi : std::acos(klo);
  if (khi < -1.0) return;
  const double th2 = khi > 1.0 ? 0.0 : std::acos(khi);

  double phi_range1[3][4], phi_range2[3][4], phi_range[3][3][8];  // [y image][x image][bound]
  for (int tr = 0; tr < kSphereTries; ++tr) {
    const double theta = th1 + base::random_uniform() * (th2 - th1);
    // Radius of the horizontal circle at this polar angle; the azimuth limits below are worked out
    // on that circle.
    const double rho = r * std::sin(theta);
    bool any_y = false, any_x = false;
    for (int k = 0; k < 3; ++k) {
      const double d = k - 1;
      // The arrays outlive one try, so they are cleared each time. Four zeros mean that this image
      // has no interval.
      for (double& v : phi_range1[k]) v = 0.0;
      for (double& v : phi_range2[k]) v = 0.0;
      // Sines of the azimuth at the two y limits of this image. Values 0 and 0.5 give the arcs 0
      // to 30 and 150 to 180 degrees, since the sine is symmetric about 90.
      const double s1 = (lim[1][0] + d - c[1]) * L[1][1] / rho, s2 = (lim[1][1] + d - c[1]) * L[1][1] / rho;
      if (!(s1 > 1.0) && !(s2 < -1.0)) {
        const double a1 = s1 < -1.0 ? -pi / 2 : std::asin(s1), a2 = s2 > 1.0 ? pi / 2 : std::asin(s2);
        phi_range1[k][0] = a1;
        phi_range1[k][1] = a2;
        phi_range1[k][2] = pi - a2;
        phi_range1[k][3] = pi - a1;
        any_y = true;
      }
      const double c1 = (lim[0][0] + d - c[0]) * L[0][0] / rho, c2 = (lim[0][1] + d - c[0]) * L[0][0] / rho;
      if (!(c1 > 1.0) && !(c2 < -1.0)) {
        // The cosine falls as the angle grows, so the upper x limit gives the smaller angle.
        // Values 0 and 0.5 give the arcs 60 to 90 and 270 to 300 degrees.
        const double b2 = c1 < -1.0 ? pi : std::acos(c1), b1 = c2 > 1.0 ? 0.0 : std::acos(c2);
        phi_range2[k][0] = b1;
        phi_range2[k][1] = b2;
        phi_range2[k][2] = 2 * pi - b2;
        phi_range2[k][3] = 2 * pi - b1;
        any_x = true;
      }
    }
    // The circle misses the limits in y or x at this height; another polar angle may still reach
    // them.
    if (!any_y || !any_x) continue;
    // Intersections of the y and x intervals per image pair; empty ones are cleared.
    double total[10];
    // Running sum of the arc lengths over the nine image pairs: pair q covers total[q] to total[q
    // + 1], with q = 3 * i + j.
    total[0] = 0.0;
    int idx = 0;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j, ++idx) {
        const double* y = phi_range1[i];
        const double* x = phi_range2[j];
        double* pr = phi_range[i][j];
        for (int b = 0; b < 8; ++b) pr[b] = 0.0;
        const double tp = 2 * pi;
        // The x arcs lie in 0 to pi and pi to 2 pi. When both y arcs are in the upper half, only
        // the first x arc can meet them, which leaves two overlaps.
        if (y[0] >= 0.0) {
          const double v[4] = {std::max(y[0], x[0]), std::min(y[1], x[1]), std::max(y[2], x[0]), std::min(y[3], x[1])};
          std::copy(v, v + 4, pr);
        } else if (y[1] >= 0.0) {
          // Here the first y arc crosses angle 0 and the second crosses pi, so both reach both
          // halves and four overlaps are possible. The part below 0 is moved up by 2 pi to compare
          // with the second x arc.
          const double v[8] = {x[0], std::min(y[1], x[1]), std::max(y[2], x[0]), std::min(y[3], x[1]),
                               std::max(y[2], x[2]), std::min(y[3], x[3]), std::max(y[0] + tp, x[2]), x[3]};
          std::copy(v, v + 8, pr);
        } else {
          // Both y arcs are in the lower half, so only the second x arc counts, and the negative
          // angles are moved up by 2 pi first.
          const double v[4] = {std::max(y[0] + tp, x[2]), std::min(y[1] + tp, x[3]), std::max(y[2], x[2]), std::min(y[3], x[3])};
          std::copy(v, v + 4, pr);
        }
        // An image with no y or no x interval holds nothing.
        const bool y_empty = y[0] == 0.0 && y[1] == 0.0 && y[2] == 0.0 && y[3] == 0.0;
        const bool x_empty = x[0] == 0.0 && x[1] == 0.0 && x[2] == 0.0 && x[3] == 0.0;
        double len = 0.0;
        for (int b = 0; b < 8; b += 2) {
          // A lower end above the upper end means no overlap: y arc 0 to 30 against x arc 60 to 90
          // gives 60 to 30. It is zeroed so that it cannot reduce the total.
          if (y_empty || x_empty || pr[b] > pr[b + 1]) pr[b] = pr[b + 1] = 0.0;
          len += pr[b + 1] - pr[b];
        }
        total[idx + 1] = total[idx] + len;
      }
    if (!(total[9] > 0.0)) continue;
    // Picks a pair in proportion to its arc length. Lengths 1, 0 and 3 give the sums 0, 1, 1, 4,
    // so t = 2.5 falls in the third pair, and a pair of zero length cannot be chosen.
    const double t = base::random_uniform() * total[9];
    int k = -1;
    for (int q = 0; q < 9 && k < 0; ++q)
      if (total[q] < t && t < total[q + 1]) k = q;
    if (k < 0) return;  // t on a bound of the table
    // The azimuth at the same place along the chosen pair's intervals.
    const double* pr = phi_range[k / 3][k % 3];
    // What is left of t is walked along the pair's arcs. With lengths 0.3 and 0.4 and v = 0.5, the
    // first arc is passed and phi lies 0.2 into the second.
    const double v = t - total[k];
    double acc = 0.0, phi = 0.0;
    bool found = false;
    for (int m = 0; m < 4 && !found; ++m) {
      const double len = pr[2 * m + 1] - pr[2 * m];
      if (acc < v && v < acc + len) {
        phi = pr[2 * m] + v - acc;
        found = true;
      }
      acc += len;
    }
    if (!found) continue;
    Vec3 off{}, frac{};
    xtools::spher2car(off[0], off[1], off[2], r, theta, phi);
    xtools::car2dire(off, L, frac);
    const Vec3 p{c[0] + frac[0], c[1] + frac[1], c[2] + frac[2]};
    // The finite test must come first: a NaN height would pass both z comparisons in
    // inside_limits.
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]) || !inside_limits(p, lim)) continue;
    result = p;
    ok = true;
    return;
  }
}

}  // namespace type_surface

// ---- CIF output ------------------------------------------------------------------

namespace type_surface {

void cif_surface(const surface& s, const std::string& file_name, int mode) {
  const size_t n = s.ele.size(), m = s.sub_ele.size();
  const bool twin = s.twin_surface != 0;
  std::vector<std::string> sym;
  std::vector<Vec3> pos;
  std::vector<bool> flag;
  // An atom without a stored flag is written as free to relax, so a short relaxed array does not
  // stop the output.
  auto flag_of = [&](size_t k) { return k < s.relaxed.size() ? static_cast<bool>(s.relaxed[k]) : true; };
  for (size_t j = 0; j < n; ++j) {
    sym.push_back(s.ele[j]);
    pos.push_back(s.pos[j]);
    flag.push_back(flag_of(j));
  }
  // A twin atom takes the symbol and flag of the slab atom it was copied from, since relaxed has
  // no entries for twins.
  for (size_t j = 0; twin && j < n && j < s.pos_twn.size(); ++j) {
    sym.push_back(s.ele[j]);
    pos.push_back(s.pos_twn[j]);
    flag.push_back(flag_of(j));
  }
  for (size_t j = 0; j < m; ++j) {
    sym.push_back(s.sub_ele[j]);
    pos.push_back(s.sub_pos[j]);
    // The offset counts slab atoms only, even when twins were written in between.
    flag.push_back(flag_of(n + j));
  }
  if (mode == 2)
    xtools::write_cif_select(kSurfaceCifTitle, s.lat_matrix, sym, pos, flag, file_name);
  else
    xtools::write_cif_p1_mat(kSurfaceCifTitle, s.lat_matrix, sym, pos, textio::trim(file_name));
}

}  // namespace type_surface
