/*
 * Generates the structures of a population and offers the fingerprint of each new crystal to the
 * duplicate store. For a crystal member, initial_identity sets counts, volume and generation code,
 * fill_working_set copies them to a thread-local working set, a generator fills in cell and
 * positions there, and store_member writes the result back to t_gstruct. crystal_member accepts
 * duplicates, while crystructgeneratorone retries them a limited number of times. A failed
 * generator makes both fall back to the grid code. structgenerator picks the generator family for
 * the run, and crypickupinistruct prepares the records of a resumed run without generating
 * anything.
 */
#include "generate/crystal_driver.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <span>
#include <string>
#include <vector>

#include "adsorption/adsorption.h"
#include "base/files.h"
#include "base/fatal.h"
#include "base/signals.h"
#include "base/textio.h"
#include "cluster/clustergen.h"
#include "fingerprint/bondcharmatrix.h"
#include "fingerprint/bondcrt.h"
#include "fingerprint/fingerprints.h"
#include "generate/crystal_generators.h"
#include "generate/molcrystal.h"
#include "input/inputmodule.h"
#include "layer/layer_driver.h"
#include "population/structmodule.h"

using structmodule::t_gstruct;
using structmodule::t_pstruct;

namespace {

// The working set of the member in hand. It lives across members so that its
// arrays are allocated once per run and not once per structure.
struct working_set {
  int nsp = 0;
  int natom = 0;
  double volume = 0.0;
  std::vector<int> counts;
  std::vector<int> atomid;
  base::Array2<double> dist;
  int sgid = 1;
  base::Array2<int> wyc;  // (27 Wyckoff positions, species), as the symmetric generator fills it
  base::Mat3 lat{};
  std::vector<base::Vec3> pos;
  std::vector<base::Vec3> vel;
};

// One object per thread, so generators, fingerprinting and store_member see the same data without
// passing it around. Whatever one member leaves behind stays until fill_working_set resets it.
working_set& crystal_work() {
  static thread_local working_set w;
  return w;
}

int sum_of(const std::vector<int>& v) {
  int s = 0;
  for (int x : v) s += x;
  return s;
}

// First-atom indices and atom elements from the member's own species counts.
void set_species_layout(struct_type& g) {
  const auto& p = inputmodule::t_input_paras;
  const int nsp = std::max(g.num_species, 0);
  g.atomid.resize(static_cast<size_t>(nsp) + 1);
  g.atomid[0] = 0;
  // Running sum with one extra entry for the total: counts 2 and 4 give 0, 2, 6.
  for (int k = 0; k < nsp; ++k) g.atomid[k + 1] = g.atomid[k] + g.type_num[k];
  int n = 0;
  // The atom list keeps the size it already has; atoms beyond it get no element, and a species
  // without an entry in element_index gets 0.
  const int room = static_cast<int>(g.atomictype.size());
  for (int k = 0; k < nsp; ++k) {
    const int z = k < static_cast<int>(p.element_index.size()) ? p.element_index[k] : 0;
    for (int j = 0; j < g.type_num[k] && n < room; ++j) g.atomictype[n++] = z;
  }
}

// With set_counts, counts and volume are scaled from one formula unit: 2 units of (1, 3) give (2,
// 6) and twice the volume, so formula_units must be set beforehand. Without it the member's own
// composition stays. The generation code is reset in both cases, which drops a fallback chosen
// earlier.
void initial_identity(int i, bool set_counts) {
  const auto& p = inputmodule::t_input_paras;
  struct_type& g = t_gstruct[i];
  if (set_counts) {
    g.num_species = p.number_of_species;
    g.cell_volume = static_cast<double>(g.formula_units) * p.volume;
    g.type_num.resize(std::max(g.num_species, 0));
    for (int k = 0; k < g.num_species; ++k) g.type_num[k] = p.number_elements[k] * g.formula_units;
  }
  g.gen_code = p.gen_type;
  g.dist_atom = p.distance_atoms;
  set_species_layout(g);
}

// Working set of member g, with natom atoms.
void fill_working_set(const struct_type& g, int natom) {
  const auto& p = inputmodule::t_input_paras;
  working_set& w = crystal_work();
  w.nsp = g.num_species;
  w.counts = g.type_num;
  w.natom = natom;
  w.volume = g.cell_volume;
  w.dist = p.distance_atoms;
  w.atomid = g.atomid;
  w.sgid = 1;
  w.wyc.resize(kWyckoffPositions, std::max(w.nsp, 0), 0);
  w.lat = base::Mat3{};
  w.pos.assign(std::max(natom, 0), base::Vec3{});
  w.vel.assign(std::max(natom, 0), base::Vec3{});
}

// One structure by generation code 1 to 4 into the working set; the result is gen_flag.
bool generate_by_code(int code) {
  const auto& p = inputmodule::t_input_paras;
  const auto& gen = crystal_generators::table();
  working_set& w = crystal_work();
  w.sgid = 1;
  // Only the symmetric generator receives sgid and wyc. Without this reset, values from a failed
  // symmetric attempt would be stored with a structure built by another generator.
  std::fill(w.wyc.data.begin(), w.wyc.data.end(), 0);
  switch (code) {
    case gen_symmetric:
      return gen.sym(w.nsp, w.counts.data(), w.natom, w.volume, w.dist, w.sgid, w.wyc, w.lat, w.pos, w.vel);
    case gen_grid:
      return gen.grid(w.nsp, w.counts.data(), w.natom, w.volume, w.dist, w.lat, w.pos, w.vel);
    case gen_subcell:
      return gen.sub(w.nsp, w.counts.data(), w.natom, w.volume, w.dist, p.number_of_cell, w.lat, w.pos, w.vel);
    case gen_random:
      return gen.random(w.nsp, w.counts.data(), w.natom, w.volume, w.dist, w.lat, w.pos, w.vel);
    default:
      // An unknown code counts as a failed attempt, so the callers switch to the grid generator.
      return false;
  }
}

bool offer_working_fingerprint() {
  const working_set& w = crystal_work();
  return offer_fingerprint(w.nsp, w.natom, w.counts, w.atomid, w.lat, w.pos);
}

// Copies the working structure into member g; velocities become zero.
void store_member(struct_type& g) {
  const working_set& w = crystal_work();
  g.space_group = w.sgid;
  // The two tables are transposed: wyc is (position, species), wyc_oc_list is (species, position).
  // Only the overlap of their extents is copied.
  const int nsp = std::min(g.wyc_oc_list.n1, w.wyc.n2);
  const int nw = std::min(g.wyc_oc_list.n2, w.wyc.n1);
  for (int s = 0; s < nsp; ++s)
    for (int k = 0; k < nw; ++k) g.wyc_oc_list(s, k) = w.wyc(k, s);
  g.lat_matrix = w.lat;
  // The member's arrays keep their length; positions beyond the generated atoms are zeroed so that
  // no old coordinates survive.
  const size_t n = std::min(g.pos.size(), w.pos.size());
  std::copy(w.pos.begin(), w.pos.begin() + static_cast<std::ptrdiff_t>(n), g.pos.begin());
  std::fill(g.pos.begin() + static_cast<std::ptrdiff_t>(n), g.pos.end(), base::Vec3{});
  std::fill(g.v.begin(), g.v.end(), base::Vec3{});
}

[[noreturn]] void member_failed(int i) {
  base::fatal("ERROR: no crystal could be generated for member " + std::to_string(i + 1));
}

void crystal_member(int i) {
  const auto& p = inputmodule::t_input_paras;
  const auto& gen = crystal_generators::table();
  struct_type& g = t_gstruct[i];
  std::cout << " istruct=" << textio::free_int(i + 1) << '\n';
  cryinitialgstruct(i);
  // With variable composition the member's own species counts decide the number of atoms.
  const int natom = p.vsc ? sum_of(g.type_num) : g.natom;
  for (int round = 0;; ++round) {
    base::stop_if_signalled();
    // Rounds 0 to kMemberRestarts are tried, after which the run ends instead of looping forever.
    if (round > kMemberRestarts) member_failed(i);
    fill_working_set(g, natom);
    // Applied in every round, so it also overrides the grid fallback set at the end of a failed
    // one: with a fixed cell or fixed atoms each round uses the random generator.
    if (p.fix_cell || p.fix_atom) g.gen_code = gen_random;
    bool gen_flag = false;
    bool similar = true;
    int prototype_flag = 1;
    // In effect this loop repeats only when no prototype fits; every other path clears similar at
    // the end of the first pass.
    while (similar) {
      if (g.gen_code == gen_prototype) {
        working_set& w = crystal_work();
        gen.get_dido(std::span<const int>(w.counts), w.volume, w.lat, w.pos, w.dist, prototype_flag);
        if (prototype_flag == -1) {
          // No prototype fits: the symmetric generator builds the member instead.
          g.gen_code = gen_symmetric;
          // similar is still true, so the next pass takes the generate_by_code branch with the new
          // code.
          continue;
        }
        gen_flag = true;
        crystal_work().sgid = 1;
      } else {
        gen_flag = generate_by_code(g.gen_code);
      }
      // A duplicate stays in the population; only its fingerprint is left out of the store.
      if (gen_flag) offer_working_fingerprint();
      // Cleared after a failed generation too; the outer loop then starts a new round.
      similar = false;
    }
    if (gen_flag) break;
    g.gen_code = gen_grid;
  }
  store_member(g);
}

}  // namespace

// Returns true for a duplicate and otherwise leaves the fingerprint in the store. The store takes
// its species count from the run record, so nsp must agree with it, and atomid needs nsp + 1
// entries because storecfr derives the species count from its length. Any sim_type other than 1 or
// 4 stores nothing and returns false.
bool offer_fingerprint(int nsp, int natom, std::span<const int> counts, std::span<const int> atomid,
                       const base::Mat3& lat, std::span<const base::Vec3> pos) {
  static thread_local base::Array3<double> bcm;
  static thread_local std::vector<double> cfr;
  bool similar = false;
  const int kind = inputmodule::t_input_paras.sim_type;
  if (kind == 1) {
    bondcharmatrix::bondcharmatrix_calbcm(1, nsp, natom, counts, lat, pos, bcm);
    fingerprints::addstructf1(bcm, similar);
  } else if (kind == 4) {
    bondcrt::storecfr(lat, pos, atomid, cfr);
    // The reused buffer never shrinks and may be longer than one fingerprint; addstructf4 reads
    // only the leading part it needs.
    fingerprints::addstructf4(std::span<const double>(cfr.data(), cfr.size()), similar);
  }
  return similar;
}

void cryinitialgstruct(int i) { initial_identity(i, !inputmodule::t_input_paras.vsc); }

void initialgstruct(int i) { initial_identity(i, true); }

void crystructgenerator() {
  const auto& p = inputmodule::t_input_paras;
  // Loaded once, ahead of the member loop that calls get_dido.
  if (p.gen_type == gen_prototype) crystal_generators::table().load_dido(textio::trim_right(p.dbp), p.number_of_species);
  for (int i = 0; i < p.pop_size; ++i) crystal_member(i);
  std::cout.flush();
}

// Returns false when the attempts ran out on duplicates; the last structure is then stored in the
// member all the same.
bool crystructgeneratorone(int i) {
  const auto& p = inputmodule::t_input_paras;
  struct_type& g = t_gstruct[i];
  cryinitialgstruct(i);
  // There is no prototype generator here: such members are built with symmetry.
  if (g.gen_code < gen_symmetric || g.gen_code > gen_random) g.gen_code = gen_symmetric;
  bool fresh = true;
  for (int round = 0;; ++round) {
    base::stop_if_signalled();
    if (round > kMemberRestarts) member_failed(i);
    fill_working_set(g, g.natom);
    if (p.fix_cell || p.fix_atom) g.gen_code = gen_random;
    bool gen_flag = false;
    bool similar = true;
    // Only a duplicate repeats this loop. A failed generation sets similar to false and leaves the
    // retry to the outer loop, which changes the code first.
    for (int attempt = 0; similar; ++attempt) {
      if (attempt == kRegenerateAttempts) {
        fresh = false;
        break;
      }
      gen_flag = generate_by_code(g.gen_code);
      similar = gen_flag ? offer_working_fingerprint() : false;
    }
    if (gen_flag) break;
    g.gen_code = gen_grid;
  }
  store_member(g);
  return fresh;
}

void check_pickup_files(int step) {
  for (const char* stem : {"results/pso_ini_", "results/pso_opt_"}) {
    const std::string name = stem + std::to_string(step);
    std::error_code ec;
    // On failure file_size returns a huge value, not 0, so ec is tested after the call. An empty
    // file is treated like a missing one.
    if (!base::input_exists(name) || std::filesystem::file_size(name, ec) == 0 || ec)
      base::fatal("ERROR: PickUp cannot read '" + name + "'");
  }
}

void crypickupinistruct() {
  const auto& p = inputmodule::t_input_paras;
  check_pickup_files(p.pick_step);
  for (int i = 0; i < p.pop_size; ++i) {
    struct_type& g = t_gstruct[i];
    if (p.two_d) {
      layerinitialgstruct(i);
      // Must follow layerinitialgstruct, whose code would otherwise replace the film code if it
      // sets one.
      if (p.lfilm) g.gen_code = gen_film_random;
    } else {
      cryinitialgstruct(i);
    }
    struct_type& o = t_pstruct[i];
    // Only the composition and atom layout are copied to t_pstruct; cell and positions are not
    // touched here.
    o.num_species = g.num_species;
    o.type_num = g.type_num;
    o.atomid = g.atomid;
    o.atomictype = g.atomictype;
  }
}

void structgenerator(int step) {
  const auto& p = inputmodule::t_input_paras;
  // The named object lives until the function returns, so it spans the whole generation; step
  // serves only as its label.
  const base::LongWork work("the structures of generation " + std::to_string(step));
  // The first flag that is set wins and exactly one family runs; with none set, nothing is
  // generated.
  if (p.crystal) {
    crystructgenerator();
  } else if (p.two_d) {
    if (p.lfilm) filmstructgenerator();
    else layerstructgenerator();
  } else if (p.cluster) {
    clustructgenerator();
  } else if (p.mol) {
    molstructgenerator();
  } else if (p.adsorption) {
    adsorption::adstructgenerator();
  }
}
