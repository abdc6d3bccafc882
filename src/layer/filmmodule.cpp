/*
 * Builds thin films by drawing a flat cell of the wanted area, placing atoms in it by rejection,
 * and then stretching the third vector to leave empty space. structfilmsym draws a group, a
 * lattice, an occupation and orbits in that order and starts over with a new group when a step
 * fails; structfilmrand places single atoms in a group 1 cell instead. Distances are checked while
 * the cell is still one thickness high, and take_film opens it only after a placement has
 * succeeded. The group list and selection probabilities are module state that fm_spg_set_list must
 * fill before a group or an occupation is drawn. adjustatomfilm stands apart and repairs positions
 * that already exist.
 */
#include "layer/filmmodule.h"

#include <algorithm>
#include <cmath>

#include "base/basemath.h"
#include "base/random.h"
#include "base/signals.h"
#include "spacegroup/image_checker.h"

using base::Mat3;
using base::Vec3;

namespace filmmodule {

std::array<int, 230> fm_spglist{};
std::array<std::array<double, spgdatainfo::kMaxWyckoff>, 230> fm_oc_probability{};

namespace {

constexpr double kRatioLo = 0.10000000149011612;  // single-precision 0.1
constexpr double kRatioHi = 10.0;
constexpr double kDecay = 0.8500000238418579;     // single-precision 0.85
constexpr double kHexAngle = 2.0943951023931953;  // 120 degrees
constexpr double kRightAngle = 1.5707963267948966;
constexpr double kCloseLimit = 0.009999999776482582;  // single-precision 0.01
constexpr int kLatticeDraws = 10000;
constexpr int kGroupDraws = 100000;

// Groups count from 1 and the table from 0, so g must lie in 1..230.
const spgdatainfo::spacdata_type& record(int g) { return spgdatainfo::spacdata()[g - 1]; }

bool rhombohedral(int g) {
  return g == 146 || g == 148 || g == 155 || g == 160 || g == 161 || g == 166 || g == 167;
}

// Shared by the two placement routines. Each clears it on entry, so atoms of a failed attempt do
// not leak into the next while the memory is reused.
std::vector<PlacedAtom> placed_scratch;

}  // namespace

bool film_group(int g) { return g >= 1 && g <= 194 && !rhombohedral(g); }

void fm_spg_set_list(int nsp, const int* counts) {
  for (auto& row : fm_oc_probability) row.fill(1.0);
  fm_spglist.fill(-1);
  int m = INT32_MAX;
  for (int k = 0; k < nsp; ++k) m = std::min(m, counts[k]);
  for (int g = 1; g <= 230; ++g) {
    const auto& r = record(g);
    // The last Wyckoff entry is taken as the one with the smallest multiplicity. With counts 4 and
    // 6, a group whose value is 2 stays allowed, while one with 4 is refused because 6 % 4 leaves
    // 2.
    const int a = r.multi[r.nwyc - 1];
    if (!film_group(g) || m < a) fm_spglist[g - 1] = 0;
    for (int k = 0; k < nsp && fm_spglist[g - 1] != 0; ++k)
      if (counts[k] % a != 0 || counts[k] <= 0) fm_spglist[g - 1] = 0;
  }
}

bool fm_any_allowed() {
  return std::any_of(fm_spglist.begin(), fm_spglist.end(), [](int x) { return x == -1; });
}

// Draws from all 230 numbers until an allowed one turns up, which gives each allowed group the
// same chance. If the draws run out, the scan below returns the lowest allowed group, so 0 comes
// back only for an empty list.
int fm_gen_sg_num() {
  if (!fm_any_allowed()) return 0;
  for (int d = 0; d < kGroupDraws; ++d) {
    const int n = base::rscale(1, 230);
    if (fm_spglist[n - 1] == -1) return n;
  }
  for (int g = 1; g <= 230; ++g)
    if (fm_spglist[g - 1] == -1) return g;
  return 0;
}

bool fm_spggenlat(int sg, double area, double thickness, Mat3& lat) {
  lat = Mat3{};
  // The negated comparisons also refuse NaN, which a plain test for <= 0 would let through.
  if (!film_group(sg) || !(area > 0.0) || !std::isfinite(area) || !(thickness > 0.0) || !std::isfinite(thickness))
    return false;
  double u = 0.0, v = 0.0, gamma = kRightAngle;
  bool drawn = false;
  for (int d = 0; d < kLatticeDraws && !drawn; ++d) {
    if (sg <= 74) {
      u = base::random_uniform();
      v = base::random_uniform();
      const double ratio = u / v;
      drawn = v > 0.0 && u > 0.0 && ratio > kRatioLo && ratio < kRatioHi;
    } else {
      u = v = base::random_uniform();
      gamma = sg <= 142 ? kRightAngle : kHexAngle;
      drawn = u > 0.0;  // a zero draw would make the scale infinite
    }
  }
  if (!drawn) return false;
  // The draws fix only the shape; s brings it to the area. For area 8, u = 0.5, v = 0.25 and a
  // right angle, s = sqrt(8 / 0.125) = 8, so a = 4, b = 2 and a b = 8.
  const double s = std::sqrt(area / std::fabs(u * v * std::sin(gamma)));
  const double a = u * s, b = v * s;
  lat[0] = {a, 0.0, 0.0};
  lat[1] = {b * std::cos(gamma), b * std::sin(gamma), 0.0};
  // The cosine of the rounded right angle is a tiny nonzero number, so the component is set to
  // exactly zero.
  if (gamma == kRightAngle) lat[1][0] = 0.0;
  lat[2] = {0.0, 0.0, thickness};
  return true;
}

// Keeps the length ratio and the angle while scaling. Lengths 2 and 3 at a right angle with area
// 24 give s = sqrt(24 / 6) = 2, hence 4 and 6.
void fm_latconvert(const Vec3& par, double area, std::array<std::array<double, 2>, 2>& m) {
  m = {};
  const double s = std::sqrt(area / std::fabs(par[0] * par[1] * std::sin(par[2])));
  m[0][0] = par[0] * s;
  m[1][0] = par[1] * s * std::cos(par[2]);
  m[1][1] = par[1] * s * std::sin(par[2]);
}

bool fm_genocmatrix(int sg, int nsp, const int* counts, base::Array2<int>& omat) {
  const auto& r = record(sg);
  auto& prob = fm_oc_probability[sg - 1];
  omat.resize(spgdatainfo::kMaxWyckoff, nsp, 0);
  std::fill(omat.data.begin(), omat.data.end(), 0);
  std::array<bool, spgdatainfo::kMaxWyckoff> closed{};
  for (int j = 0; j < nsp; ++j) {
    if (counts[j] == 0) continue;
    int first = -1;
    // Entries that need more atoms than the species has are passed over. If none fits, no number
    // of tries can help.
    for (int k = 0; k < r.nwyc && first < 0; ++k)
      if (r.multi[k] <= counts[j]) first = k;
    if (first < 0) return false;
    int tries = 0;
    for (;;) {
      base::stop_if_signalled();
      int rem = counts[j];
      for (int k = first; k < r.nwyc && rem > 0; ++k) {
        if (base::random_uniform() > prob[k]) {
          // A skipped entry counts as a try too, so decayed probabilities use up the limit sooner.
          // The limit itself is tested only at the end of a pass over the entries.
          ++tries;
          continue;
        }
        if (r.ocflag[k] == 1) {
          // An entry with ocflag 1 can be taken repeatedly: 7 atoms left at multiplicity 2 give 3
          // takes and leave 1.
          omat(k, j) = rem / r.multi[k];
          rem %= r.multi[k];
        } else {
          if (closed[k] || r.multi[k] > rem) continue;
          rem -= r.multi[k];
          omat(k, j) = 1;
          // Other entries can be held once only, and closed spans the species loop, so a later
          // species cannot take the same position.
          closed[k] = true;
        }
        // The decay is written to the module's table and lasts across calls until fm_spg_set_list
        // resets it. Three takes bring an entry from 1 to about 0.614, which steers later
        // occupations towards other positions.
        prob[k] *= kDecay;
      }
      if (rem == 0) break;
      if (++tries > kOccupationCount) return false;
    }
  }
  return true;
}

void fm_getcoords(int sg, int k, int& n, OrbitBuffer& pts) {
  // Three separate statements fix the order of the draws, so a given random sequence yields the
  // same point.
  const double x = base::random_uniform();
  const double y = base::random_uniform();
  const double z = base::random_uniform();
  const auto& r = record(sg);
  OrbitBuffer raw;
  int m = 0;
  orbit_images(r, wyckoff_point(r, k, x, y, z), m, raw);
  // m counts the images as generated and n those left after reduction, so n can fall below the
  // multiplicity when images coincide.
  reduce_symmetry_pos(raw, m, n, pts);
}

void fm_reduce_symmetry_pos(const OrbitBuffer& p, int m, int& n, OrbitBuffer& pts) { reduce_symmetry_pos(p, m, n, pts); }

bool fm_dist_check_cry(const Mat3& lat, const Vec3* pts, int n, double dmin) {
  const spgmodule::ImageChecker full(lat), plane(lat, true);
  for (int i = 0; i < n; ++i) {
    // Own images are tested in the plane only. The copy one thickness above would make a film
    // thinner than dmin impossible, although open_slab later moves that copy away.
    if (plane.too_close({0.0, 0.0, 0.0}, dmin, true)) return false;
    for (int j = i + 1; j < n; ++j)
      if (full.too_close(base::operator-(pts[i], pts[j]), dmin, false)) return false;
  }
  return true;
}

bool fm_dist_check_tau(const base::Array2<double>& dist, const Mat3& lat, int nplaced, const PlacedAtom* placed, int j,
                       const Vec3* orbit, int n) {
  return dist_check_tau(dist, lat, nplaced, placed, j, orbit, n);
}

// Draws one occupation, then places its orbits species by species, so pos comes out grouped in
// species order. Placed orbits are not moved again: when one orbit finds no room within
// kOrbitDraws, the whole placement fails and the caller starts again with a new group and lattice.
bool fm_setwyckoff(int sg, int nsp, const int* counts, int natom, const Mat3& lat, const base::Array2<double>& dist,
                   base::Array2<int>& omat, std::vector<Vec3>& pos) {
  const auto& r = record(sg);
  bool drawn = false;
  for (int t = 0; t < kOccupationTries && !drawn; ++t) drawn = fm_genocmatrix(sg, nsp, counts, omat);
  if (!drawn) return false;
  auto& placed = placed_scratch;
  placed.clear();
  pos.resize(std::max(natom, 0));
  OrbitBuffer orbit;
  int total = 0;
  const spgmodule::ImageChecker plane(lat, true);
  for (int j = 0; j < nsp; ++j)
    for (int k = 0; k < r.nwyc; ++k)
      for (int o = 0; o < omat(k, j); ++o) {
        // An atom of this species meets its own in-plane images wherever it
        // is drawn: no draw can place the orbit.
        if (plane.too_close({0.0, 0.0, 0.0}, dist(j, j), true)) return false;
        bool ok = false;
        int n = 0;
        for (int t = 0; t < kOrbitDraws && !ok; ++t) {
          // Each draw is checked against every atom placed so far.
          base::stop_if_signalled();
          fm_getcoords(sg, k, n, orbit);
          // The size test comes first because a collapsed orbit holds fewer atoms than the
          // occupation counted on. The orbit is then checked within itself and after that against
          // the placed atoms.
          ok = n == r.multi[k] && fm_dist_check_cry(lat, orbit.data(), n, dist(j, j)) &&
               fm_dist_check_tau(dist, lat, static_cast<int>(placed.size()), placed.data(), j, orbit.data(), n);
        }
        // pos has room for natom atoms, so an occupation that holds more must stop before the copy
        // below.
        if (!ok || total + n > natom) return false;
        for (int q = 0; q < n; ++q) {
          placed.push_back({j, orbit[q]});
          pos[total++] = orbit[q];
        }
      }
  return total == natom;
}

double slab_factor(double thickness) { return thickness < 3.0 ? 10.0 : 6.0; }

void open_slab(double thickness, Mat3& lat, std::vector<Vec3>& pos) {
  const double f = slab_factor(thickness);
  lat[2][2] = f * thickness;
  // Dividing the offset from the middle by f cancels the longer vector, so Cartesian height
  // differences stay the same. At thickness 2, f is 10 and the vector 20; heights 0 and 1 become
  // 0.45 and 0.55, still 2 apart.
  for (Vec3& p : pos) p[2] = (p[2] - 0.5) / f + 0.5;
}

namespace {

// A film drawn in `cell` with the first natom of `drawn`: the member's cell,
// positions opened out to the slab, and no velocity.
void take_film(const Mat3& cell, const std::vector<Vec3>& drawn, int natom, double thickness, Mat3& lat,
               std::vector<Vec3>& pos, std::vector<Vec3>& v) {
  v.assign(natom, Vec3{});
  lat = cell;
  pos.assign(drawn.begin(), drawn.begin() + natom);
  // Must come last, because it rewrites both the cell and the positions in place.
  open_slab(thickness, lat, pos);
}

}  // namespace

bool structfilmsym(int nsp, const int* counts, int natom, double area, double thickness,
                   const base::Array2<double>& dist, int& sg, base::Array2<int>& omat, Mat3& lat,
                   std::vector<Vec3>& pos, std::vector<Vec3>& v) {
  // Also resets the selection probabilities, so their decay runs through the attempts of this call
  // but not into the next one.
  fm_spg_set_list(nsp, counts);
  if (!fm_any_allowed()) return false;
  Mat3 cell{};
  static thread_local std::vector<Vec3> scratch;
  for (int attempt = 0; attempt < kFilmAttempts; ++attempt) {
    sg = fm_gen_sg_num();
    if (!fm_spggenlat(sg, area, thickness, cell)) continue;
    if (!fm_setwyckoff(sg, nsp, counts, natom, cell, dist, omat, scratch)) continue;
    take_film(cell, scratch, natom, thickness, lat, pos, v);
    return true;
  }
  return false;
}

// Places atoms one at a time, each as an orbit of a single point checked against those before it.
// Earlier atoms stay where they are, so one atom without room in kRandomDraws draws fails the
// whole set.
bool fm_randomcoordinates(int nsp, const int* counts, int natom, const Mat3& lat, const base::Array2<double>& dist,
                          std::vector<Vec3>& pos) {
  const spgmodule::ImageChecker full(lat), plane(lat, true);
  auto& placed = placed_scratch;
  placed.clear();
  pos.resize(std::max(natom, 0));
  for (int i = 0; i < nsp; ++i)
    for (int a = 0; a < counts[i]; ++a) {
      // An atom of this species meets its own in-plane images wherever it is
      // drawn: no draw can place it.
      if (plane.too_close({0.0, 0.0, 0.0}, dist(i, i), true)) return false;
      bool ok = false;
      for (int t = 0; t < kRandomDraws && !ok; ++t) {
        base::stop_if_signalled();  // each draw is checked against every atom placed so far
        const Vec3 p{base::random_uniform(), base::random_uniform(), base::random_uniform()};
        ok = dist_check_tau(dist, lat, static_cast<int>(placed.size()), placed.data(), i, &p, 1);
        if (ok) {
          // The size before the push is the index of the new atom, so this write has to precede
          // push_back.
          pos[placed.size()] = p;
          placed.push_back({i, p});
        }
      }
      if (!ok) return false;
    }
  return static_cast<int>(placed.size()) == natom;
}

bool structfilmrand(int nsp, const int* counts, int natom, double area, double thickness,
                    const base::Array2<double>& dist, Mat3& lat, std::vector<Vec3>& pos, std::vector<Vec3>& v) {
  Mat3 cell{};
  static thread_local std::vector<Vec3> scratch;
  for (int attempt = 0; attempt < kFilmAttempts; ++attempt) {
    // Group 1 gives a right angle and a free length ratio. A failure here ends the search, unlike
    // a failed placement, which gets a new cell.
    if (!fm_spggenlat(1, area, thickness, cell)) return false;
    if (!fm_randomcoordinates(nsp, counts, natom, cell, dist, scratch)) continue;
    take_film(cell, scratch, natom, thickness, lat, pos, v);
    return true;
  }
  return false;
}

bool adjustatomfilm(int natom, double dmin, const Mat3& lat, std::vector<Vec3>& pos) {
  const spgmodule::ImageChecker plane(lat, true);
  const double a = base::length(lat[0]), b = base::length(lat[1]);
  if (!plane.usable || !(a > 0.0) || !(b > 0.0)) return false;
  // No push can move an atom away from its own images: such a cell is refused.
  if (natom > 0 && plane.too_close({0.0, 0.0, 0.0}, dmin, true)) return false;
  // Atoms settle in index order and only atom j moves, so pairs settled earlier stay settled. Atom
  // 0 keeps its place.
  for (int j = 1; j < natom; ++j) {
    int pushes = 0;
    for (bool clear = false; !clear;) {
      base::stop_if_signalled();  // one pass looks at every earlier atom
      // A push may bring the atom close to one that was already passed, so each push leaves the
      // inner loop and the check restarts from atom 0.
      clear = true;
      for (int i = 0; i < j; ++i) {
        const double d = plane.shortest(base::operator-(pos[i], pos[j]), dmin, false);
        if (!(d < dmin)) continue;
        if (++pushes > kPushesPerAtom) return false;
        clear = false;
        const double r = base::random_uniform();
        double e1, e2;
        if (d < 1.0e-12) {
          // Two atoms at one point: a step of dmin in a random in-plane direction.
          const double phi = 2.0 * 3.141592653589793 * r;
          const double cx = dmin * std::cos(phi), cy = dmin * std::sin(phi);
          // Fractional step from the in-plane Cartesian one (a along x, b in xy).
          const double fy = cy / lat[1][1];
          // Solves step = fx * row 0 + fy * row 1. With rows (4, 0) and (-2, 3) and a step of (1,
          // 1.5), fy = 0.5 and fx = (1 + 1) / 4 = 0.5.
          const double fx = (cx - fy * lat[1][0]) / lat[0][0];
          pos[j][0] += fx;
          pos[j][1] += fy;
          break;
        }
        if (d >= kCloseLimit) {
          e1 = dmin / a;
          e2 = dmin / b;
        } else {
          e1 = dmin / d / a;
          e2 = dmin / d / b;
        }
        // One draw sets both direction and size. With dmin 2 and a = 5, e1 is 0.4: r = 0.7 moves
        // the atom by +0.28 and r = 0.3 by -0.12, so backward pushes are at most half of e1.
        const double sign = r > 0.5 ? 1.0 : -1.0;
        pos[j][0] += sign * e1 * r;
        pos[j][1] += sign * e2 * r;
        break;
      }
    }
  }
  return true;
}

}  // namespace filmmodule
