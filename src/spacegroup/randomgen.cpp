/*
 * Builds crystals by drawing a cell and then filling it. struct3drandom gets a lattice, lets
 * randomcoordinates place the atoms one by one and starts over when an atom finds no place.
 * struct3dsub runs it on a divided composition and repeats the small cell, while struct3dgrid puts
 * atoms on distinct grid points of a lattice from gensymlat. Fixed cells and special atoms are
 * read from constrinfomodule, which must be filled first.
 */
#include "spacegroup/randomgen.h"

#include "spacegroup/image_checker.h"

#include <cmath>
#include <cstdio>
#include <iostream>

#include "base/basemath.h"
#include "base/fatal.h"
#include "base/random.h"
#include "base/signals.h"
#include "input/constrinfomodule.h"
#include "input/inputmodule.h"
#include "spacegroup/spgcrylat.h"

using base::Mat3;
using base::Vec3;

namespace {

inline double floor_wrap(double x) { return x - std::floor(x); }
}  // namespace

namespace randcoord {

bool dist_check_pos(const base::Array2<double>& dist, const Mat3& lat, int nplaced, const atomic_coords* atoms,
                    int species, const Vec3& p) {
  // Every image that can come within the minimum distance is visited, not
  // only the 27 neighbouring cells, which miss close images in skewed cells.
  const spgmodule::ImageChecker img(lat);
  // randomcoordinates places species in ascending order, so typ is never greater than species here
  // and only the diagonal and upper triangle of dist are read.
  for (int j = 0; j < nplaced; ++j)
    if (img.too_close(base::operator-(atoms[j].pos, p), dist(atoms[j].typ, species), false)) return false;
  return true;
}

bool randomcoordinates(int nsp, const int* counts, int natom, const Mat3& lat, const base::Array2<double>& dist,
                       std::vector<Vec3>& pos) {
  const auto& in = inputmodule::t_input_paras;
  // A lattice vector shorter than the distance of a species to itself puts
  // every atom of it too close to its own images, wherever it is placed.
  const spgmodule::ImageChecker img(lat);
  for (int i = 0; i < nsp; ++i)
    if (counts[i] > 0 && img.too_close(Vec3{0.0, 0.0, 0.0}, dist(i, i), true)) return false;
  // The buffer keeps its storage between calls, and old entries with it, so only the first w
  // elements are valid.
  static thread_local std::vector<atomic_coords> placed;
  placed.resize(natom);
  pos.resize(natom);
  int ikt = 0, w = 0;
  for (int i = 0; i < nsp; ++i) {
    for (int ik = 1; ik <= counts[i]; ++ik) {
      // The first nspeatom[i] atoms of a species take listed positions and the rest are drawn:
      // nspeatom {1, 0} with counts {2, 3} fixes atom 0 and draws four. ikt runs on across
      // species, so spepos must be ordered species by species.
      const bool special = in.fix_atom && constrinfomodule::special_atoms_read &&
                           i < static_cast<int>(constrinfomodule::nspeatom.size()) &&
                           constrinfomodule::nspeatom[i] >= ik &&
                           ikt < static_cast<int>(constrinfomodule::spepos.size());
      if (special) {
        const Vec3 p = constrinfomodule::spepos[ikt++];
        placed[w] = {i, p};
        pos[w] = p;
        // Marks exist for one formula unit; atoms beyond the table carry none.
        if (w < static_cast<int>(constrinfomodule::latom.size())) constrinfomodule::latom[w] = 1;
        ++w;
        continue;
      }
      // The limit is per atom. Atoms already placed are not moved to make room; the whole attempt
      // fails and pos is left partly filled.
      int failures = 0;
      for (;;) {
        // Placing thousands of atoms can take minutes: a stop is seen at every draw.
        base::stop_if_signalled();
        const double x = base::random_uniform();
        const double y = base::random_uniform();
        const double z = base::random_uniform();
        const Vec3 p{x, y, z};
        if (w == 0 || dist_check_pos(dist, lat, w, placed.data(), i, p)) {
          placed[w] = {i, p};
          pos[w] = p;
          ++w;
          break;
        }
        if (++failures > 10000) return false;
      }
    }
  }
  return true;
}

}  // namespace randcoord

void randomlattice(double volume, Mat3& lat) {
  std::array<double, 6> p{};
  for (int k = 0; k < 6; ++k) p[k] = base::random_uniform();
  for (int k = 3; k < 6; ++k) p[k] *= base::kPiSingle;
  Mat3 m0{};
  base::lat2matrix(p, m0, 1);
  const double v0 = base::dot(m0[0], base::cross(m0[1], m0[2]));
  // Scaling three lengths by f multiplies the volume by f cubed and leaves the angles alone:
  // volume 80 with v0 = 0.01 gives f of about 20.
  const double f = std::pow(volume / v0, base::kThirdSingle);
  for (int k = 0; k < 3; ++k) p[k] *= f;
  base::lat2matrix(p, lat, 1);
}

bool struct3drandom(int nsp, const int* counts, int natom, double volume, const base::Array2<double>& dist,
                    Mat3& lat, std::vector<Vec3>& pos, std::vector<Vec3>& v) {
  const auto& in = inputmodule::t_input_paras;
  for (int attempt = 0; attempt < kRandomAttempts; ++attempt) {
    // With a fixed cell volume is ignored, and attempts differ only in the drawn positions.
    if (in.fix_cell) {
      lat = constrinfomodule::lat_matrix_fixed;
    } else {
      bool accepted = false;
      for (int d = 0; d < kRandomLatticeDraws && !accepted; ++d) {
        randomlattice(volume, lat);
        accepted = base::check_lat(lat);
      }
      if (!accepted) base::fatal_plain("Warning: the volume is too small");
    }
    if (randcoord::randomcoordinates(nsp, counts, natom, lat, dist, pos)) {
      v.assign(natom, Vec3{0.0, 0.0, 0.0});
      return true;
    }
  }
  return false;
}

std::array<int, 3> decomposecell(int nsp, const int* counts) {
  int m = counts[0];
  for (int i = 1; i < nsp; ++i) m = std::min(m, counts[i]);
  if (m < 1) return {1, 1, 1};
  std::vector<int> divisors;
  for (int k = 1; k <= m; ++k) {
    bool all = true;
    for (int i = 0; i < nsp && all; ++i) all = counts[i] % k == 0;
    if (all) divisors.push_back(k);
  }
  if (divisors.back() == 1) return {1, 1, 1};
  // Any common divisor may be drawn, 1 included, and is then split by rejection into three
  // factors. Counts {4, 8} have divisors 1, 2, 4; drawing 4, then 2, then 1 returns {2, 1, 2}. The
  // loops can end because 1 divides every n.
  int n = divisors[base::rscale(1, static_cast<int>(divisors.size())) - 1];
  int f;
  do {
    f = base::rscale(1, n);
  } while (n % f != 0);
  const int n1 = f;
  n /= f;
  do {
    f = base::rscale(1, n);
  } while (n % f != 0);
  return {n1, f, n / f};
}

bool struct3dsub(int nsp, const int* counts, int natom, double volume, const base::Array2<double>& dist,
                 const std::array<int, 3>& /*ncell_request*/, Mat3& lat, std::vector<Vec3>& pos,
                 std::vector<Vec3>& v) {
  const std::array<int, 3> nc = decomposecell(nsp, counts);
  std::cout << ' ' << nc[0] << ' ' << nc[1] << ' ' << nc[2] << '\n';
  const int g = nc[0] * nc[1] * nc[2];
  // These divisions are exact because g divides every count: counts {4, 8} with g = 4 give sele
  // {1, 2} and natom_s = 3.
  const int natom_s = natom / g;
  std::vector<int> sele(nsp);
  for (int i = 0; i < nsp; ++i) sele[i] = counts[i] / g;
  const double volume_s = volume / g;
  std::cout << ' ' << g << ' ' << natom_s;
  for (int i = 0; i < nsp; ++i) std::cout << ' ' << sele[i];
  std::cout << ' ' << volume_s << '\n';
  std::vector<Vec3> tau, vs;
  if (!struct3drandom(nsp, sele.data(), natom_s, volume_s, dist, lat, tau, vs)) return false;
  for (int j = 0; j < 3; ++j)
    for (int k = 0; k < 3; ++k) lat[j][k] *= nc[j];
  pos.clear();
  pos.reserve(natom);
  // Atoms form the outer loop so that all copies of one atom stay together and pos remains species
  // by species. With two repetitions, t = 0.5 becomes 0.25 and 0.75.
  for (int m = 0; m < natom_s; ++m) {
    const Vec3& t = tau[m];
    for (int o = 1; o <= nc[0]; ++o)
      for (int p = 1; p <= nc[1]; ++p)
        for (int u = 1; u <= nc[2]; ++u)
          pos.push_back({((t[0] - 1) + o) / nc[0], ((t[1] - 1) + p) / nc[1], ((t[2] - 1) + u) / nc[2]});
  }
  v.assign(natom, Vec3{0.0, 0.0, 0.0});
  return true;
}

double maxdist_atom(const base::Array2<double>& dist) {
  double m = 0.0;
  for (double d : dist.data) m = std::max(m, d);
  return m;
}

bool struct3dgrid(int /*nsp*/, const int* /*counts*/, int natom, double& volume, const base::Array2<double>& dist,
                  Mat3& lat, std::vector<Vec3>& pos, std::vector<Vec3>& v) {
  const double dmax = maxdist_atom(dist);
  if (!(dmax > 0.0) || natom < 1) return false;
  // nfit counts cubes of edge 1.5 dmax in the volume. For dmax = 2 and 4 atoms a cube is 27:
  // volume 100 fits 3 and is raised to 108, 200 fits 7 and keeps step 2, and 300 fits 11, so the
  // step widens to cbrt(75), about 4.2.
  const double g = 1.5 * dmax;
  const double q = volume / (g * g * g);
  // The cap keeps the cast in range for huge quotients.
  const long long nfit = q < 2.0e9 ? static_cast<long long>(q) : 2000000000LL;
  double s;
  if (nfit < natom) {
    std::cout << " Warning: the volume is too small, the volume has been changed\n";
    volume = natom * g * g * g;
    s = dmax;
  } else if (nfit > 2LL * natom) {
    s = std::cbrt(volume / natom);
  } else {
    s = dmax;
  }
  // A lattice whose grid cannot hold the atoms is drawn again like a rejected
  // one; near the bound the step shrinks to dmax, which the enlarged volume fits.
  std::vector<std::array<int, 3>> taken;
  taken.reserve(natom);
  for (int draw = 0; draw < kRandomLatticeDraws; ++draw) {
    base::stop_if_signalled();
    const int n = base::randomscale(16, 230);
    gensymlat(n, volume, lat);
    if (!base::check_lat(lat)) continue;
    const std::array<double, 6> abc = base::cal_vect(lat);
    const double step = draw < kRandomLatticeDraws / 2 ? s : dmax;
    int nl[3];
    long long cells = 1;
    for (int k = 0; k < 3; ++k) {
      // An axis must exceed its grid steps by a quarter step: length 9 with step 2 gives 4 points,
      // length 8.4 only 3.
      nl[k] = static_cast<int>(std::floor((abc[k] - step / 4) / step));
      // Without the clamp, two axes with negative counts would give a positive product. A zero
      // product skips the lattice, so randomscale below gets upper bounds of at least 1.
      cells *= std::max(nl[k], 0);
    }
    if (cells < natom) continue;
    taken.clear();
    // Repeated points are thrown away, so a nearly full grid needs many draws; at the limit the
    // lattice is given up and another is drawn.
    const long long max_draws = 1000LL * natom + 10000;
    for (long long d = 0; d < max_draws && static_cast<int>(taken.size()) < natom; ++d) {
      if ((d & 1023) == 0) base::stop_if_signalled();
      const std::array<int, 3> t{base::randomscale(1, nl[0]), base::randomscale(1, nl[1]), base::randomscale(1, nl[2])};
      bool seen = false;
      for (const auto& u : taken) seen = seen || u == t;
      if (!seen) taken.push_back(t);
    }
    if (static_cast<int>(taken.size()) < natom) continue;
    pos.resize(natom);
    const double sp = 0.1 * step;
    for (int a = 0; a < natom; ++a) {
      Vec3 t{double(float(taken[a][0]) / float(nl[0])), double(float(taken[a][1]) / float(nl[1])),
             double(float(taken[a][2]) / float(nl[2]))};
      for (int k = 0; k < 3; ++k) {
        const double u = base::random_uniform();
        // The shift is a length along the axis, divided by abc[k] to make it fractional. With step
        // 2, u = 0.4 moves the atom by +0.08 and u = 0.8 by -0.16.
        t[k] += (u < 0.5 ? sp * u : -sp * u) / abc[k];
        t[k] = floor_wrap(t[k]);
      }
      pos[a] = t;
    }
    v.assign(natom, Vec3{0.0, 0.0, 0.0});
    return true;
  }
  base::fatal_plain("Warning: the volume is too small");
}
