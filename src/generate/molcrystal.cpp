#include "generate/molcrystal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>

#include "base/basemath.h"
#include "base/fatal.h"
#include "base/random.h"
#include "base/signals.h"
#include "base/textio.h"
#include "generate/crystal_driver.h"
#include "generate/zmatrix.h"
#include "input/input_checks.h"
#include "input/inputmodule.h"
#include "input/molinfomodule.h"
#include "population/structmodule.h"
#include "spacegroup/spgcrylat.h"
#include "spacegroup/spgdatainfo.h"
#include "spacegroup/spgmodule.h"

using molinfomodule::natom_mol;
using molinfomodule::nmol;
using molinfomodule::ntypmol;

// The vector operators of base::Vec3 (a std::array, so not found by argument lookup).
using base::operator+;
using base::operator-;
using base::operator*;

static_assert(1.0 + kMolVolumeSteps * kMolVolumeStep - inputmodule::kMolLargestCellFactor < 1e-5 &&
                  inputmodule::kMolLargestCellFactor - (1.0 + kMolVolumeSteps * kMolVolumeStep) < 1e-5,
              "the input check of DistOfMol assumes the generator's largest cell");

namespace {

using base::kPi;
// Longest packing walk of one molecule, in steps (far beyond any real cluster).
constexpr int kMaxWalkSteps = 1000000;

// The cluster of independent molecules of the current call, flat: atom a of
// independent molecule m of type t is entry first[t] + m * natom_mol[t] + a.
// The buffers only grow, so repeated build attempts allocate nothing.
struct cluster_state {
  int M = 1;
  int N = 0;
  double D = 0.0;
  std::vector<int> nind;
  std::vector<int> first;
  std::vector<base::Vec3> car;      // Cartesian cluster
  std::vector<base::Vec3> cry;      // fractional cluster (not wrapped)
  std::vector<base::Vec3> cart;     // Cartesian of cry
  std::vector<base::Vec3> sym;      // copy o of atom c at o * N + c, wrapped into [0, 1)
  std::vector<base::Vec3> symcart;  // Cartesian of sym
  // The inverse of the last lattice placed in: the builds of one lattice all
  // share it.
  base::Mat3 inv_of{};
  base::Mat3 inv{};
  bool inv_ok = false;
  bool inv_known = false;
};

cluster_state& state() {
  static thread_local cluster_state s;
  return s;
}

void prepare(int M) {
  cluster_state& s = state();
  s.M = std::max(M, 1);
  s.D = inputmodule::t_input_paras.dist_of_mol;
  s.nind.resize(std::max(nmol, 0));
  s.first.resize(std::max(nmol, 0));
  s.N = 0;
  for (int t = 0; t < nmol; ++t) {
    s.nind[t] = ntypmol[t] / s.M;
    s.first[t] = s.N;
    s.N += s.nind[t] * natom_mol[t];
  }
  s.car.resize(s.N);
  s.cry.resize(s.N);
  s.cart.resize(s.N);
  s.sym.resize(static_cast<size_t>(s.N) * s.M);
  s.symcart.resize(static_cast<size_t>(s.N) * s.M);
}

// The shared Cartesian table must hold the independent molecules.
void size_tau_car() {
  auto& tc = molinfomodule::tau_car;
  const cluster_state& s = state();
  if (static_cast<int>(tc.size()) < nmol) tc.resize(nmol);
  for (int t = 0; t < nmol; ++t)
    if (tc[t].n1 < s.nind[t] || tc[t].n2 < natom_mol[t] || tc[t].n3 < 3)
      tc[t].resize(std::max(tc[t].n1, s.nind[t]), std::max(tc[t].n2, natom_mol[t]), 3);
}

bool finite(const base::Vec3& v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// True when some atom of [lo, hi) lies closer than D to some atom of [0, lo).
bool clashes(const cluster_state& s, int lo, int hi) {
  if (!(s.D > 0.0)) return false;
  const double d2 = s.D * s.D;
  for (int j = lo; j < hi; ++j)
    for (int i = 0; i < lo; ++i) {
      const base::Vec3 r = s.car[j] - s.car[i];
      if (base::dot(r, r) < d2) return true;
    }
  return false;
}

void lattice_translations(const base::Mat3& lat, std::array<base::Vec3, 27>& tr) {
  int k = 0;
  for (int i = -1; i <= 1; ++i)
    for (int j = -1; j <= 1; ++j)
      for (int l = -1; l <= 1; ++l) tr[k++] = base::frac_to_cart_rows({double(i), double(j), double(l)}, lat);
}

void extent(const cluster_state& s, base::Vec3& lo, base::Vec3& hi) {
  lo = {100.0, 100.0, 100.0};
  hi = {-100.0, -100.0, -100.0};
  for (int c = 0; c < s.N; ++c)
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], s.cry[c][k]);
      hi[k] = std::max(hi[k], s.cry[c][k]);
    }
}

}  // namespace

namespace molcrystal {

int line_species(int t, int a) {
  const auto& p = inputmodule::t_input_paras;
  const int z = molinfomodule::zmat(t, a, 0);
  // The MOL reader turns species numbers into atomic numbers only for some codes.
  if (p.icode == 1 || p.icode == 7) {
    for (int s = 0; s < p.number_of_species; ++s)
      if (p.element_index[s] == z) return s;
    return -1;
  }
  return z >= 1 && z <= p.number_of_species ? z - 1 : -1;
}

std::vector<int> species_counts() {
  std::vector<int> counts(std::max(inputmodule::t_input_paras.number_of_species, 0), 0);
  for (int t = 0; t < nmol; ++t)
    for (int a = 0; a < natom_mol[t]; ++a) {
      const int s = line_species(t, a);
      if (s >= 0) counts[s] += ntypmol[t];
    }
  return counts;
}

bool build_cluster(int M) {
  using molinfomodule::constraint;
  using molinfomodule::optflag;
  using molinfomodule::zmat;
  prepare(M);
  size_tau_car();
  cluster_state& s = state();
  // Molecules from their z-matrices, marked coordinates drawn for every molecule.
  for (int t = 0; t < nmol; ++t) {
    const int na = natom_mol[t];
    for (int m = 0; m < s.nind[t]; ++m) {
      const int base_index = s.first[t] + m * na;
      for (int a = 0; a < na; ++a) {
        double bond = constraint(t, a, 0);
        for (int j = 0; j < 3; ++j) {
          if (optflag(t, a, j) != 1) continue;
          const double u = base::random_uniform();
          // A marked bond length is a fraction of the length MOL gives; the
          // table keeps that length so the bond does not shrink call by call.
          if (j == 0) bond = u * constraint(t, a, 0);
          else if (j == 1) constraint(t, a, 1) = u * kPi;
          else constraint(t, a, 2) = 2.0 * u * kPi;
        }
        base::Vec3& x = s.car[base_index + a];
        if (a == 0) {
          x = {0.0, 0.0, 0.0};
          continue;
        }
        zmat_refs ref{};
        for (int k = 0; k < 3; ++k) {
          const int r = zmat(t, a, k + 1);
          if (r >= 1 && r <= na) ref[k] = s.car[base_index + r - 1];
        }
        spherical2cartesian(bond, constraint(t, a, 1), constraint(t, a, 2), ref, x[0], x[1], x[2], a + 1);
        if (!finite(x)) return false;
      }
    }
  }
  // Packing: each molecule walks out along a random ray until it is clear of
  // every molecule packed before it.
  for (int t = 0; t < nmol; ++t) {
    const int na = natom_mol[t];
    for (int m = 0; m < s.nind[t]; ++m) {
      const int lo = s.first[t] + m * na;
      const double u1 = base::random_uniform();
      const double u2 = base::random_uniform();
      base::Vec3 d{};
      base::sph2car(kMolPackStep, u1 * kPi, 2.0 * u2 * kPi, d[0], d[1], d[2]);
      int step = 0;
      do {
        if (++step > kMaxWalkSteps) return false;
        if ((step & 1023) == 0) base::stop_if_signalled();
        for (int a = 0; a < na; ++a) s.car[lo + a] = s.car[lo + a] + d;
      } while (clashes(s, lo, lo + na));
    }
  }
  for (int t = 0; t < nmol; ++t)
    for (int m = 0; m < s.nind[t]; ++m)
      for (int a = 0; a < natom_mol[t]; ++a) {
        const base::Vec3& x = s.car[s.first[t] + m * natom_mol[t] + a];
        for (int k = 0; k < 3; ++k) molinfomodule::tau_car[t](m, a, k) = x[k];
      }
  return true;
}

bool place_cluster(int sg, int M, const base::Mat3& lat) {
  cluster_state& s = state();
  if (s.M != M) prepare(M);
  if (!s.inv_known || s.inv_of != lat) {
    s.inv_of = lat;
    s.inv_ok = base::inv_mat(lat, s.inv);
    s.inv_known = true;
  }
  if (!s.inv_ok) return false;
  const base::Mat3& inv = s.inv;
  for (int c = 0; c < s.N; ++c) s.cry[c] = base::mul_vm(s.car[c], inv);
  base::Vec3 lo, hi;
  extent(s, lo, hi);
  std::array<double, 6> box{};  // xhigh, xlow, yhigh, ylow, zhigh, zlow
  accomm(sg, box[0], box[1], box[2], box[3], box[4], box[5]);
  for (int k = 0; k < 3; ++k)
    if (hi[k] - lo[k] > box[2 * k] - box[2 * k + 1]) return false;
  if (!(finite(lo) && finite(hi))) return false;

  std::array<base::Vec3, 27> tr;
  lattice_translations(lat, tr);
  const bool active = s.D > 0.0;
  const double d2 = s.D * s.D;
  const auto& group = spgdatainfo::spacdata()[sg - 1];
  const int N = s.N;
  // The cluster against its own periodic images. A shift moves every atom
  // alike, so the outcome is the same for every placement: test it once.
  for (int c = 0; c < N; ++c) s.cart[c] = base::frac_to_cart_rows(s.cry[c], lat);
  for (int a = 0; a < N && active; ++a)
    for (int b = a; b < N; ++b) {
      const base::Vec3 r = s.cart[a] - s.cart[b];
      for (int k = 0; k < 27; ++k) {
        if (k == 13) continue;  // no translation
        const base::Vec3 q = r - tr[k];
        if (base::dot(q, q) < d2) return false;
      }
    }
  for (int pass = 0; pass < kMolPlacements; ++pass) {
    extent(s, lo, hi);
    base::Vec3 shift{};
    for (int k = 0; k < 3; ++k) shift[k] = base::random_uniform() * (hi[k] + 1.0 - lo[k]) - hi[k];
    for (int c = 0; c < N; ++c) s.cry[c] = s.cry[c] + shift;
    bool fail = false;
    // Symmetric copies, wrapped atom by atom into the cell.
    for (int o = 0; o < M; ++o) {
      const base::Mat3& w = group.symematrix[o];
      const base::Vec3& tv = group.tranmatrix[o];
      for (int c = 0; c < N; ++c) {
        base::Vec3 f{};
        for (int k = 0; k < 3; ++k) {
          double v = s.cry[c][0] * w[0][k] + s.cry[c][1] * w[1][k] + s.cry[c][2] * w[2][k] + tv[k];
          v -= std::floor(v);
          if (v >= 1.0) v = 0.0;
          f[k] = v;
        }
        s.sym[static_cast<size_t>(o) * N + c] = f;
        s.symcart[static_cast<size_t>(o) * N + c] = base::frac_to_cart_rows(f, lat);
      }
    }
    // The copies against each other, in the cell and its neighbours.
    for (int o1 = 0; o1 < M && !fail && active; ++o1)
      for (int o2 = o1 + 1; o2 < M && !fail; ++o2)
        for (int a = 0; a < N && !fail; ++a)
          for (int b = 0; b < N && !fail; ++b) {
            const base::Vec3 r = s.symcart[static_cast<size_t>(o1) * N + a] - s.symcart[static_cast<size_t>(o2) * N + b];
            for (int k = 0; k < 27; ++k) {
              const base::Vec3 q = r - tr[k];
              if (base::dot(q, q) < d2) {
                fail = true;
                break;
              }
            }
          }
    if (!fail) return true;
  }
  return false;
}

base::Vec3 copy_position(int t, int m, int a, int o) {
  const cluster_state& s = state();
  return s.sym[static_cast<size_t>(o) * s.N + s.first[t] + m * natom_mol[t] + a];
}

}  // namespace molcrystal

bool structmolsym(int /*i*/, double volume, int& sg, base::Mat3& lat, int natom, std::vector<base::Vec3>& tau,
                  int volume_steps) {
  const auto& p = inputmodule::t_input_paras;
  molinfomodule::distofmol = p.dist_of_mol;
  tau.assign(std::max(natom, 0), base::Vec3{});

  // Group: drawn among the allowed groups whose copy count (the multiplicity
  // of the last Wyckoff position) divides every molecule count.
  const auto& table = spgdatainfo::spacdata();
  static thread_local std::vector<int> candidates;
  candidates.clear();
  if (nmol >= 1) {
    spgmodule::spg_set_list(nmol, ntypmol.data());
    for (int n = 1; n <= 230; ++n) {
      if (spgmodule::spglist[n - 1] != -1) continue;
      const int m = table[n - 1].multi[table[n - 1].nwyc - 1];
      bool divides = true;
      for (int t = 0; t < nmol; ++t) divides = divides && ntypmol[t] % m == 0;
      if (divides) candidates.push_back(n);
    }
    if (candidates.empty())
      base::fatal("ERROR: no space group allowed by 'SpeSpaceGroup' has a copy count dividing every "
                  "'NumberOfMolecule'");
  } else {
    candidates.push_back(1);
  }
  const int pick = static_cast<int>(base::random_uniform() * static_cast<double>(candidates.size()));
  sg = candidates[std::min<size_t>(pick, candidates.size() - 1)];
  const int M = table[sg - 1].multi[table[sg - 1].nwyc - 1];

  int written = 0;
  for (int t = 0; t < nmol; ++t)
    for (int a = 0; a < natom_mol[t]; ++a)
      if (molcrystal::line_species(t, a) >= 0) written += ntypmol[t];
  if (written != natom)
    base::fatal("ERROR: the molecules of 'MOL' and 'NumberOfMolecule' hold " + std::to_string(written) +
                " atoms, the structure needs " + std::to_string(natom));

  prepare(M);
  size_tau_car();
  // No cell can be drawn for a target volume without size.
  if (!(volume > 0.0) || !std::isfinite(volume)) return false;
  for (auto& tc : molinfomodule::tau_car) std::fill(tc.data.begin(), tc.data.end(), 0.0);

  double g = 0.0;
  bool placed = false;
  for (int k = 0; k < volume_steps && !placed; ++k) {
    g += kMolVolumeStep;
    const double v = (1.0 + g) * volume;
    for (int l = 0; l < kMolLattices && !placed; ++l) {
      if (!spgcrylat::spggenlat(v, sg, lat)) continue;
      for (int b = 0; b < kMolBuilds && !placed; ++b)
        placed = molcrystal::build_cluster(M) && molcrystal::place_cluster(sg, M, lat);
    }
  }
  if (!placed) {
    std::cout << " Error: init_mol_struct_1 failure to generate tau" << std::endl;
    return false;
  }

  // Atoms by species; within one species by type, independent molecule, copy
  // and z-matrix line.
  const cluster_state& s = state();
  int n = 0;
  for (int sp = 0; sp < p.number_of_species; ++sp)
    for (int t = 0; t < nmol; ++t)
      for (int m = 0; m < s.nind[t]; ++m)
        for (int o = 0; o < M; ++o)
          for (int a = 0; a < natom_mol[t]; ++a)
            if (molcrystal::line_species(t, a) == sp && n < natom) tau[n++] = molcrystal::copy_position(t, m, a, o);
  return true;
}

void molinitialgstruct(int i) {
  const auto& p = inputmodule::t_input_paras;
  struct_type& g = structmodule::t_gstruct[i];
  // A molecular member's arrays follow the atom count of its formula units;
  // the identity itself is the crystal one.
  int natom = 0;
  for (int k = 0; k < p.number_of_species; ++k) natom += p.number_elements[k] * g.formula_units;
  g.natom = natom;
  g.atomictype.resize(natom);
  g.pos.resize(natom);
  g.v.resize(natom);
  initialgstruct(i);
}

void molstructgenerator(int volume_steps) {
  const auto& p = inputmodule::t_input_paras;
  const std::vector<int> from_molecules = molcrystal::species_counts();
  std::vector<base::Vec3> tau;
  for (int i = 0; i < p.pop_size; ++i) {
    struct_type& g = structmodule::t_gstruct[i];
    std::cout << " istruct=" << textio::free_int(i + 1) << '\n';
    int sg = 1;
    base::Mat3 lat{};
    for (int round = 0;; ++round) {
      if (round > kMemberRestarts) {
        char dist[32], largest[32];
        std::snprintf(dist, sizeof dist, "%g", p.dist_of_mol);
        std::snprintf(largest, sizeof largest, "%g", 1.0 + volume_steps * kMolVolumeStep);
        base::fatal(std::string("ERROR: no molecular crystal could be built with 'DistOfMol' = ") + dist +
                    " for member " + std::to_string(i + 1) + " in " + std::to_string(kMemberRestarts + 1) +
                    " space groups with cells of up to " + largest +
                    " x 'Volume': lower 'DistOfMol' or raise 'Volume'");
      }
      molinitialgstruct(i);
      if (g.type_num != from_molecules)
        base::fatal("ERROR: the molecules of 'MOL' do not match 'NumberOfAtoms' for member " +
                    std::to_string(i + 1));
      if (p.fix_cell || p.fix_atom) g.gen_code = gen_random;
      bool ok = false;
      bool similar = true;
      // A member that keeps repeating stored crystals keeps the last one.
      for (int attempt = 0; similar && attempt < kMolDuplicateAttempts; ++attempt) {
        ok = structmolsym(i, g.cell_volume, sg, lat, g.natom, tau, volume_steps);
        // A failed attempt has no structure to fingerprint.
        similar = ok && offer_fingerprint(g.num_species, g.natom, g.type_num, g.atomid, lat, tau);
      }
      if (ok) break;
    }
    g.space_group = sg;
    g.lat_matrix = lat;
    std::copy(tau.begin(), tau.end(), g.pos.begin());
    std::fill(g.v.begin(), g.v.end(), base::Vec3{});
  }
  std::cout.flush();
}

void accomm(int sg, double& xhigh, double& xlow, double& yhigh, double& ylow, double& zhigh, double& zlow) {
  xlow = ylow = zlow = 0.0;
  if (sg < 1 || sg > 230) return;
  // Rows of distinct boxes: x low, x high, y low, y high, z low, z high.
  constexpr double t1 = 0.3333333432674408;   // 1/3 in single precision
  constexpr double s6 = 0.16666600108146667;  // 0.166666 in single precision
  constexpr double t2 = 0.6666600108146667;   // 0.66666 in single precision
  constexpr double t3 = 0.3333300054073334;   // 0.33333 in single precision
  struct row {
    double xl, xh, yl, yh, zl, zh;
  };
  static const row rows[] = {
      {0, 1, 0, 1, 0, 1},                    // 0
      {0, 0.5, 0, 1, 0, 1},                  // 1
      {0, 1, 0, 1, 0, 0.5},                  // 2
      {0, 0.5, 0, 0.5, 0, 1},                // 3
      {0, 1, 0, 0.5, 0, 1},                  // 4
      {0, 1, 0, 0.25, 0, 1},                 // 5
      {0, 0.25, 0, 0.25, 0, 1},              // 6
      {0, 0.5, 0, 0.25, 0, 1},               // 7
      {0, 0.5, 0, 1, 0, 0.5},                // 8
      {0, 0.5, 0, 0.5, 0, 0.5},              // 9
      {0, 0.25, 0, 0.5, 0, 1},               // 10
      // F222: the asymmetric unit spans the whole third axis; a zero width
      // there would reject every cluster with depth.
      {0, 0.25, 0, 0.25, 0, 1},              // 11
      {0, 0.25, 0, 1, 0, 1},                 // 12
      {0, 0.25, 0, 1, 0, 0.5},               // 13
      {0, 1, 0, 0.25, 0, 0.5},               // 14
      {0, 0.5, 0, 1, 0, 0.25},               // 15
      {0, 0.5, 0, 0.5, 0, 0.25},             // 16
      {0, 0.25, 0, 0.5, 0, 0.5},             // 17
      {0, 0.5, 0, 0.25, 0, 0.5},             // 18
      {0, 0.25, 0, 0.25, 0, 0.5},            // 19
      {0, 0.125, 0, 0.25, 0, 1},             // 20
      {0, 1, 0, 1, 0, 0.125},                // 21
      {0, 0.5, 0, 1, 0, 0.125},              // 22
      {0, 0.5, 0, 0.5, 0, 0.125},            // 23
      {0, 2.0 / 3.0, 0, 2.0 / 3.0, 0, 1},    // 24
      {0, 1, 0, 1, 0, t1},                   // 25
      {0, 2.0 / 3.0, 0, 2.0 / 3.0, 0, 0.5},  // 26
      {0, 1, 0, 1, 0, 1.0 / 6.0},            // 27
      {0, 2.0 / 3.0, 0, 0.5, 0, 1},          // 28
      {0, 2.0 / 3.0, 0, 0.5, 0, 0.5},        // 29
      {0, 2.0 / 3.0, 0, 2.0 / 3.0, 0, 0.25}, // 30
      {0, 2.0 / 3.0, 0, 1.0 / 3.0, 0, 1},    // 31
      {0, 1, 0, 1, 0, 1.0 / 3.0},            // 32
      {0, 1, 0, 1, 0, 1.0 / 12.0},           // 33
      {0, 1, 0, 1, 0, s6},                   // 34
      {0, t2, 0, t2, 0, 0.25},               // 35
      {0, t2, 0, t3, 0, 1},                  // 36
      {0, t2, 0, 0.5, 0, 0.5},               // 37
      {0, t2, 0, t2, 0, 0.5},                // 38
      {0, t2, 0, t3, 0, 0.5},                // 39
      {0, t2, 0, 0.5, 0, 0.25},              // 40
      {0, 1, 0, 1, 0, 0.25},                 // 41
      {0, 0.5, 0, 0.5, -0.25, 0.25},         // 42
      {0, 1, 0, 0.5, 0, 0.5},                // 43
      {0, 0.5, 0, 0.5, -0.5, 0.5},           // 44
      {0, 0.5, 0, 0.25, -0.25, 0.25},        // 45
      {0, 0.5, -0.125, 0.125, -0.125, 0.125},// 46
      {0, 0.5, 0, 0.75, -0.5, 0.25},         // 47
      {-0.25, 0.5, 0, 0.75, 0, 0.5},         // 48
      {-0.375, 0.125, -0.125, 0.125, -0.125, 0.375},  // 49
      {0.25, 0.5, 0.25, 0.5, 0, 0.5},        // 50
      {0, 0.5, 0, 0.25, 0, 0.25},            // 51
      {0, 0.5, 0, 0.125, -0.125, 0.125},     // 52
      {-0.125, 0.125, -0.125, 0.125, 0, 0.25},  // 53
  };
  // Row of each group 1..230.
  static const unsigned char row_of[230] = {
      0,  1,  2,  2,  3,  4,  4,  5,  5,  6,   // 1-10
      5,  7,  8,  5,  3,  3,  3,  3,  3,  9,   // 11-20
      10, 11, 9,  9,  3,  3,  3,  12, 12, 8,   // 21-30
      3,  3,  3,  3,  10, 9,  10, 9,  7,  10,  // 31-40
      9,  6,  6,  9,  9,  13, 9,  10, 9,  9,   // 41-50
      10, 14, 15, 9,  9,  13, 15, 9,  9,  9,   // 51-60
      9,  7,  16, 17, 17, 17, 18, 17, 19, 20,  // 61-70
      17, 17, 17, 6,  3,  3,  3,  3,  9,  15,  // 71-80
      3,  9,  9,  9,  9,  15, 16, 6,  9,  9,   // 81-90
      21, 21, 15, 9,  21, 21, 16, 22, 3,  3,   // 91-100
      3,  3,  9,  9,  9,  9,  9,  9,  16, 16,  // 101-110
      3,  9,  3,  9,  9,  15, 9,  15, 16, 16,  // 111-120
      9,  22, 9,  16, 9,  16, 9,  16, 9,  16,  // 121-130
      16, 9,  16, 15, 16, 9,  16, 10, 16, 16,  // 131-140
      23, 23, 24, 25, 25, 0,  26, 2,  26, 26,  // 141-150
      27, 27, 27, 27, 2,  24, 28, 26, 26, 0,   // 151-160
      0,  29, 30, 31, 30, 2,  2,  28, 27, 27,  // 161-170
      32, 32, 26, 26, 29, 30, 29, 33, 33, 27,  // 171-180
      34, 35, 36, 37, 37, 36, 38, 35, 37, 35,  // 181-190
      39, 40, 40, 35, 41, 42, 43, 44, 9,  9,   // 191-200
      43, 16, 45, 9,  9,  16, 43, 42, 45, 46,  // 201-210
      16, 47, 48, 49, 43, 45, 9,  9,  45, 50,  // 211-220
      9,  9,  16, 42, 51, 51, 52, 52, 16, 53,  // 221-230
  };
  const row& r = rows[row_of[sg - 1]];
  xlow = r.xl;
  xhigh = r.xh;
  ylow = r.yl;
  yhigh = r.yh;
  zlow = r.zl;
  zhigh = r.zh;
}
