/*
 * Builds trial crystals with a given space group by drawing a lattice, filling the conventional
 * cell with Wyckoff orbits and reducing the result to the primitive cell. The employed and
 * onlooker roles repeat that chain up to kAbcAttempts times and differ in the middle step: one
 * lets setwyckoff pick the occupation, the other hands a fixed occupation to abcsetwyckoff. Both
 * work through the file-level buffers and the current group in spgmodule::spgdata, so get_spg_info
 * has to run before orbits are placed, and calls must not overlap. The lattice strain at the end
 * stands apart and uses none of this state.
 */
#include "evolve/sabcmodule.h"

#include <cmath>

#include "base/random.h"
#include "spacegroup/spgcrylat.h"
#include "spacegroup/spgdatainfo.h"
#include "spacegroup/image_checker.h"
#include "spacegroup/spgmodule.h"
#include "spacegroup/struct3dsym.h"
#include "spacegroup/unit2prim.h"
#include "spacegroup/wyckoff.h"

using base::Mat3;
using base::Vec3;

namespace sabcmodule {

namespace {

// Conventional positions and placed atoms, reused by every call.
std::vector<Vec3> conventional;
std::vector<PlacedAtom> placed;

bool valid_group(int sgid) { return sgid >= 1 && sgid <= 230; }

// True when the orbits of wyc give every species exactly its atoms in the
// conventional cell of the current group; otherwise no placement can succeed.
bool occupation_fits(int nsp, const int* counts, const base::Array2<int>& wyc) {
  // Reads whichever group was loaded last, so the caller loads its group first.
  const auto& g = spgmodule::spgdata;
  if (wyc.n2 < nsp) return false;
  for (int s = 0; s < nsp; ++s) {
    long long n = 0;
    for (int k = 0; k < g.nwyc && k < wyc.n1; ++k) n += static_cast<long long>(wyc(k, s)) * g.multi[k];
    // The sum counts conventional sites: 4 atoms of a species in a group with 2 lattice points
    // need 8, for example one orbit of multiplicity 8 or two of 4.
    if (n != static_cast<long long>(counts[s]) * g.nlattice_points) return false;
  }
  return true;
}

// Positions and velocities are written only after the reduction has returned exactly natom atoms,
// so a failed attempt leaves the caller's arrays as they were.
bool to_primitive(int natom, Mat3& lattice, std::vector<Vec3>& positions, std::vector<Vec3>& velocities) {
  static std::vector<Vec3> prim;
  if (unit2prim(natom, spgmodule::spgdata.centring, lattice, conventional, prim) != natom) return false;
  positions.assign(prim.begin(), prim.begin() + natom);
  velocities.assign(natom, Vec3{0.0, 0.0, 0.0});
  return true;
}

}  // namespace

void struct3dsymabcsco(int nsp, const int* counts, int natom, double volume, const base::Array2<double>& dist,
                       int& sgid, base::Array2<int>& wyc, Mat3& lattice, std::vector<Vec3>& positions,
                       std::vector<Vec3>& velocities, bool& gen_flag) {
  // A scout starts from nothing: exactly a symmetric random crystal.
  gen_flag = struct3dsym(nsp, counts, natom, volume, dist, sgid, wyc, lattice, positions, velocities);
}

void struct3dsymabcemp(int nsp, const int* counts, int natom, double volume, const base::Array2<double>& dist,
                       int& sgid, base::Array2<int>& wyc, Mat3& lattice, std::vector<Vec3>& positions,
                       std::vector<Vec3>& velocities, bool& gen_flag) {
  gen_flag = false;
  // Four times natom covers the richest centring, a face-centred cell with 4 lattice points.
  conventional.assign(static_cast<size_t>(4) * std::max(natom, 0), Vec3{0.0, 0.0, 0.0});
  // Must precede the test below, which reads spglist: only an entry of -1 lets the group through.
  // The range check on sgid comes first there and keeps the index valid.
  spgmodule::spg_set_list(nsp, counts);
  // A group that cannot hold the composition would fail every attempt.
  if (!valid_group(sgid) || natom < 1 || spgmodule::spglist[sgid - 1] != -1) return;
  for (int t = 0; t < kAbcAttempts; ++t) {
    if (!spgcrylat::spggenlat(volume, sgid, lattice)) continue;
    spgmodule::get_spg_info(sgid);
    int nconv = 0;
    if (!setwyckoff(nsp, counts, natom, lattice, dist, nconv, wyc, conventional)) continue;
    if (!to_primitive(natom, lattice, positions, velocities)) continue;
    gen_flag = true;
    return;
  }
}

void abcsetwyckoff(int nsp, const int* counts, int natom, const Mat3& lattice, const base::Array2<double>& dist,
                   const base::Array2<int>& wyc, std::vector<Vec3>& conv, int& nconv, bool& ok) {
  const auto& g = spgmodule::spgdata;
  ok = false;
  nconv = g.nlattice_points * natom;
  const int capacity = 4 * natom;
  if (static_cast<int>(conv.size()) < capacity) conv.resize(capacity);
  if (static_cast<int>(placed.size()) < capacity) placed.resize(capacity);
  if (!occupation_fits(nsp, counts, wyc)) return;
  // Redraws allowed per orbit, scaled with the centring. With 1 lattice point the limit is 2000,
  // and the 2002nd rejected draw ends the whole placement.
  const int limit = g.nlattice_points * 2000;
  const spgmodule::ImageChecker img(lattice);
  OrbitBuffer orbit;
  int np = 0;
  for (int s = 0; s < nsp; ++s) {
    for (int k = 0; k < g.nwyc && k < wyc.n1; ++k) {
      const Vec3& code = g.coor[k];
      // A position without free parameters has one orbit: a rejection is final.
      const bool fixed_site = std::fabs(code[0]) < 1.0 && std::fabs(code[1]) < 1.0 && std::fabs(code[2]) < 1.0;
      for (int o = 0; o < wyc(k, s); ++o) {
        int r = 0;
        for (;;) {
          int n = 0;
          // The draws of getcoords. Most draws clash with an atom already
          // placed, and the orbit's first point is tested with them alone
          // before the orbit is made: a clash of it refuses the draw as the
          // whole test would.
          const double x = base::random_uniform();
          const double y = base::random_uniform();
          const double z = base::random_uniform();
          bool accept = true;
          if (np > 0) {
            const Vec3 first = orbit_first(k, x, y, z);
            accept = dist_check_tau(dist, img, np, placed.data(), s, &first, 1);
          }
          if (accept) {
            orbit_at(k, x, y, z, n, orbit);
            // The orbit must have its full multiplicity before its points are tested against each
            // other; a draw that yields another number of points is refused.
            accept = n == g.multi[k] && dist_check_cry(img, orbit.data(), n, orbit.data(), n, dist(s, s));
            if (accept && np > 0) accept = dist_check_tau(dist, img, np, placed.data(), s, orbit.data(), n);
          }
          if (accept) break;
          // Leaves ok false with conv partly filled; the caller then starts again with a new
          // lattice.
          if (r > limit || fixed_site) return;
          ++r;
        }
        const int n = g.multi[k];
        if (np + n > capacity) return;
        for (int q = 0; q < n; ++q) {
          // Both arrays share the index np, and the outer loop runs over species, so atoms stay
          // grouped by species.
          placed[np] = {s, orbit[q]};
          conv[np] = orbit[q];
          ++np;
        }
      }
    }
  }
  ok = np == nconv;
}

void struct3dsymabconl(int nsp, const int* counts, int natom, double volume, const base::Array2<double>& dist,
                       int& sgid, base::Array2<int>& wyc, Mat3& lattice, std::vector<Vec3>& positions,
                       std::vector<Vec3>& velocities, bool& gen_flag) {
  gen_flag = false;
  conventional.assign(static_cast<size_t>(4) * std::max(natom, 0), Vec3{0.0, 0.0, 0.0});
  spgmodule::spg_set_list(nsp, counts);
  if (!valid_group(sgid) || natom < 1) return;
  // Loaded ahead of the loop because occupation_fits needs the group's multiplicities.
  spgmodule::get_spg_info(sgid);
  // An occupation that does not give the composition never succeeds.
  if (!occupation_fits(nsp, counts, wyc)) return;
  for (int t = 0; t < kAbcAttempts; ++t) {
    if (!spgcrylat::spggenlat(volume, sgid, lattice)) continue;
    spgmodule::get_spg_info(sgid);
    int nconv = 0;
    bool ok = false;
    abcsetwyckoff(nsp, counts, natom, lattice, dist, wyc, conventional, nconv, ok);
    if (!ok) continue;
    if (!to_primitive(natom, lattice, positions, velocities)) continue;
    gen_flag = true;
    return;
  }
}

void lat_mutation(Mat3& lattice) {
  Mat3 strain{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const double u1 = base::random_uniform();
      const double u2 = base::random_uniform();
      // With u1 in [0, 1), g falls from 1 towards 1/e. For u1 = 0.5 it is about 0.779, giving an
      // off-diagonal entry of ±0.389 or a diagonal one of 1.779.
      const double g = std::exp(-u1 * u1);
      strain[i][j] = u2 > 0.5 ? 0.5 * g : -0.5 * g;
      // Drops the random sign, so a diagonal entry only ever stretches.
      if (i == j) strain[i][j] = 2.0 * std::fabs(strain[i][j]);
      if (i == j) strain[i][j] += 1.0;
    }
  // Lattice vectors are rows, so the strain multiplies from the right. The volume is not rescaled
  // afterwards.
  lattice = base::matmul(lattice, strain);
}

}  // namespace sabcmodule
