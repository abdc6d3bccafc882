// The evolution step: renews every member of the trial population by the
// generation code the ranking gave it, rejecting crystals whose fingerprint
// repeats one already seen.
#include <iostream>
#include <string>
#include <vector>

#include "adsorption/adsorption.h"
#include "adsorption/search.h"
#include "evolve/evolve.h"
#include "base/basemath.h"
#include "base/fatal.h"
#include "base/runlog.h"
#include "base/signals.h"
#include "base/textio.h"
#include "cluster/clupso.h"
#include "evolve/adjustat.h"
#include "evolve/layerpso.h"
#include "evolve/psomove.h"
#include "evolve/sabcmodule.h"
#include "fingerprint/bondcharmatrix.h"
#include "fingerprint/bondcrt.h"
#include "fingerprint/fingerprints.h"
#include "generate/molcrystal.h"
#include "input/inputmodule.h"
#include "layer/layer_driver.h"
#include "population/structmodule.h"
#include "spacegroup/prototype.h"
#include "spacegroup/randomgen.h"
#include "spacegroup/spgdatainfo.h"
#include "spacegroup/spgmodule.h"
#include "spacegroup/struct3dsym.h"
#include "vsc/vscmodule.h"

using base::Vec3;
using structmodule::t_gstruct;

namespace {

// Tries of one generation series; a series fails when every try failed or
// repeated a stored fingerprint.
constexpr int kTriesPerSeries = 11;
// Series of one member before repeats are accepted; one further series then
// takes the first structure built, and when even that fails the member keeps
// its last trial structure.
constexpr int kSeriesBeforeRepeats = 10;

// Working structure of one member, reused for every member and every call.
struct EvolutionScratch {
  int nsp = 0, natom = 0, sgid = 0;
  std::vector<int> counts, atomid;
  double volume = 0.0;
  base::Mat3 lattice{};
  std::vector<Vec3> positions, velocities;
  base::Array2<int> wyc;
  base::Array3<double> bcm;
  std::vector<double> cfr;
};
EvolutionScratch w;

void start_series(const struct_type& m) {
  const auto& p = inputmodule::t_input_paras;
  w.nsp = m.num_species;
  w.counts.assign(m.type_num.begin(), m.type_num.end());
  w.counts.resize(std::max(w.nsp, 0), 0);
  w.atomid.assign(w.nsp + 1, 0);
  for (int k = 0; k < w.nsp; ++k) w.atomid[k + 1] = w.atomid[k] + w.counts[k];
  w.natom = m.natom;
  w.volume = m.cell_volume;
  w.positions.assign(std::max(w.natom, 0), Vec3{});
  w.velocities.assign(std::max(w.natom, 0), Vec3{});
  w.wyc.resize(spgdatainfo::kMaxWyckoff, std::max(w.nsp, 0), 0);
  w.sgid = 0;
  (void)p;
}

void clear_wyckoff() { std::fill(w.wyc.data.begin(), w.wyc.data.end(), 0); }

// Runs the generator or mover of code for member i; true when it built a structure.
bool run_branch(int step, int i, struct_type& m) {
  const auto& p = inputmodule::t_input_paras;
  const base::Array2<double>& dist = p.distance_atoms;
  bool flag = false;
  switch (m.gen_code) {
    case gen_symmetric:
      flag = struct3dsym(w.nsp, w.counts.data(), w.natom, w.volume, dist, w.sgid, w.wyc, w.lattice, w.positions,
                         w.velocities);
      break;
    case gen_grid:
      clear_wyckoff();
      w.sgid = 1;
      flag = struct3dgrid(w.nsp, w.counts.data(), w.natom, w.volume, dist, w.lattice, w.positions, w.velocities);
      break;
    case gen_subcell:
      clear_wyckoff();
      w.sgid = 1;
      flag = struct3dsub(w.nsp, w.counts.data(), w.natom, w.volume, dist, p.number_of_cell, w.lattice, w.positions,
                         w.velocities);
      break;
    case gen_random:
      clear_wyckoff();
      w.sgid = 1;
      flag = struct3drandom(w.nsp, w.counts.data(), w.natom, w.volume, dist, w.lattice, w.positions, w.velocities);
      break;
    case gen_prototype: {
      clear_wyckoff();
      w.sgid = 1;
      // A resumed run has not indexed the database in this process yet.
      if (rivo::nt != p.number_of_species) rivo::load_rivo(textio::trim_right(p.dbp), p.number_of_species);
      int found = -1;
      rivo::get_rivo_structure(w.counts, w.volume, w.lattice, w.positions, dist, found);
      if (found == -1) {
        // No prototype fits: the next try of the series builds a symmetric crystal.
        m.gen_code = gen_symmetric;
        break;
      }
      w.velocities.assign(w.natom, Vec3{});
      flag = static_cast<int>(w.positions.size()) >= w.natom;
      break;
    }
    case gen_lattice_mutation: {
      // The member's own cell is strained and its atoms kept, then pushed
      // apart where the strain brought them too close.
      clear_wyckoff();
      w.sgid = 1;
      w.lattice = m.lat_matrix;
      sabcmodule::lat_mutation(w.lattice);
      for (int a = 0; a < w.natom; ++a) {
        w.positions[a] = a < static_cast<int>(m.pos.size()) ? m.pos[a] : Vec3{};
        w.velocities[a] = a < static_cast<int>(m.v.size()) ? m.v[a] : Vec3{};
      }
      adjustat::adjust_atoms(w.lattice, w.positions, w.atomid, dist, flag);
      break;
    }
    case gen_pso_global:
    case gen_pso_local:
      clear_wyckoff();
      struct3dpso(step, i, w.natom, w.lattice, w.volume, w.positions, w.velocities, flag, w.sgid);
      break;
    case gen_abc_scout:
      sabcmodule::struct3dsymabcsco(w.nsp, w.counts.data(), w.natom, w.volume, dist, w.sgid, w.wyc, w.lattice,
                                    w.positions, w.velocities, flag);
      break;
    case gen_abc_employed:
      w.sgid = m.space_group;
      sabcmodule::struct3dsymabcemp(w.nsp, w.counts.data(), w.natom, w.volume, dist, w.sgid, w.wyc, w.lattice,
                                    w.positions, w.velocities, flag);
      break;
    case gen_abc_onlooker:
      w.sgid = m.space_group;
      for (int s = 0; s < w.nsp; ++s)
        for (int k = 0; k < spgdatainfo::kMaxWyckoff; ++k)
          w.wyc(k, s) = s < m.wyc_oc_list.n1 && k < m.wyc_oc_list.n2 ? m.wyc_oc_list(s, k) : 0;
      sabcmodule::struct3dsymabconl(w.nsp, w.counts.data(), w.natom, w.volume, dist, w.sgid, w.wyc, w.lattice,
                                    w.positions, w.velocities, flag);
      if (p.vsc) vsc_after_onlooker(step, w.positions, w.nsp, w.counts, w.natom);
      break;
    case gen_cluster_random:
    case gen_cluster_pso_global:
    case gen_cluster_pso_local:
      clear_wyckoff();
      flag = cluster::evolve_cluster(step, i, m.gen_code, w.natom, w.sgid, w.lattice, w.positions, w.velocities);
      break;
    case gen_layer_random:
    case gen_film_random:
      flag = layer_fresh_member(m, w.sgid, w.wyc, w.lattice, w.positions, w.velocities);
      break;
    case gen_layer_pso_global:
    case gen_layer_pso_local:
      clear_wyckoff();
      structlayerpso(step, i, w.natom, w.lattice, w.volume, w.positions, w.velocities, flag, w.sgid);
      break;
    case gen_film_pso_global:
    case gen_film_pso_local:
      clear_wyckoff();
      structfilmpso(step, i, w.natom, w.lattice, w.volume, w.positions, w.velocities, flag, w.sgid);
      break;
    case gen_mol_random:
    case gen_mol_pso_global:
    case gen_mol_pso_local:
      clear_wyckoff();
      flag = structmolsym(i, w.volume, w.sgid, w.lattice, w.natom, w.positions);
      w.velocities.assign(w.natom, Vec3{});
      break;
    case gen_adsorption_random:
      flag = adsorption::adsorption_renew(i);
      if (flag) {
        w.lattice = m.lat_matrix;
        w.positions = m.pos;
        w.velocities = m.v;
      }
      break;
    case gen_adsorption_pso:
      clear_wyckoff();
      w.sgid = 1;
      adsorption::lpso_adsor(step, i, w.natom, w.lattice, w.positions, w.velocities, flag);
      break;
    default:
      base::fatal("ERROR: generation code " + std::to_string(m.gen_code) + " of member " + std::to_string(i + 1) +
                  " names no generator");
  }
  return flag;
}

// True when the new structure repeats a stored fingerprint; a new one is stored.
bool repeats_fingerprint() {
  const auto& p = inputmodule::t_input_paras;
  bool similar = false;
  if (p.sim_type == 1) {
    bondcharmatrix::bondcharmatrix_calbcm(1, w.nsp, w.natom, w.counts, w.lattice, w.positions, w.bcm);
    fingerprints::addstructf1(w.bcm, similar);
  } else if (p.sim_type == 4) {
    bondcrt::storecfr(w.lattice, w.positions, w.atomid, w.cfr);
    fingerprints::addstructf4(w.cfr, similar);
  }
  return similar;
}

void store(struct_type& m) {
  m.space_group = w.sgid;
  if (m.wyc_oc_list.n1 != w.nsp || m.wyc_oc_list.n2 != spgdatainfo::kMaxWyckoff)
    m.wyc_oc_list.resize(w.nsp, spgdatainfo::kMaxWyckoff, 0);
  for (int s = 0; s < w.nsp; ++s)
    for (int k = 0; k < spgdatainfo::kMaxWyckoff; ++k) m.wyc_oc_list(s, k) = w.wyc(k, s);
  m.lat_matrix = w.lattice;
  // The record's volume is its cell's: a move may have enlarged the cell
  // (the push-apart of the atoms after a swarm move) after the volume it
  // aimed at was set.
  m.cell_volume = base::cal_volume(w.lattice);
  m.pos.assign(w.positions.begin(), w.positions.begin() + w.natom);
  m.v.assign(w.velocities.begin(), w.velocities.begin() + w.natom);
}

// Every series of a member failed. Keeping last generation's structure would
// only run the same calculation again, so the member becomes a fresh one of
// the run's kind: in crystal runs a symmetric crystal, or else a grid one,
// whose cell grows until the atoms fit.
void fresh_member(int step, int i, struct_type& m) {
  const auto& p = inputmodule::t_input_paras;
  std::vector<int> codes;
  if (p.mol) codes = {gen_mol_random};
  else if (p.cluster) codes = {gen_cluster_random};
  else if (p.two_d) codes = {p.lfilm ? gen_film_random : gen_layer_random};
  else if (p.crystal) codes = {gen_symmetric, gen_grid};
  const std::string who = "member " + std::to_string(i + 1) + " of generation " + std::to_string(step);
  for (const int code : codes) {
    m.gen_code = code;
    start_series(m);
    for (int t = 0; t < kTriesPerSeries; ++t) {
      if (!run_branch(step, i, m)) continue;
      repeats_fingerprint();  // recorded; a repeat is taken here
      store(m);
      const std::string line = " NOTICE: no new structure for " + who + "; a fresh structure (generation code " +
                               std::to_string(code) + ") takes its place";
      runlog::notice(line);
      return;
    }
  }
  runlog::notice(" WARNING: no structure could be built for " + who + "; it keeps its last one");
}

void evolve_member(int step, int i) {
  const auto& p = inputmodule::t_input_paras;
  struct_type& m = t_gstruct[i];
  for (int series = 0; series <= kSeriesBeforeRepeats; ++series) {
    const bool take_repeats = series == kSeriesBeforeRepeats;
    if (p.vsc && m.gen_code >= gen_symmetric && m.gen_code <= gen_random) vsc_fresh_composition(i);
    start_series(m);
    if (p.fix_cell || p.fix_atom) m.gen_code = gen_random;
    bool built = false;
    for (int t = 0; t < kTriesPerSeries && !built; ++t) {
      if (!run_branch(step, i, m)) {
        // A member that could not be built after a composition move starts afresh.
        if (p.vsc && p.crystal && m.gen_code != gen_symmetric) {
          m.gen_code = gen_symmetric;
          break;
        }
        continue;
      }
      // Outside crystal runs a repeat is recorded but accepted.
      const bool similar = repeats_fingerprint();
      built = !similar || !p.crystal || take_repeats;
    }
    if (built) {
      store(m);
      return;
    }
    if (p.crystal) m.gen_code = gen_symmetric;
    else if (p.cluster) m.gen_code = gen_cluster_random;
    else if (p.two_d) m.gen_code = p.lfilm ? gen_film_random : gen_layer_random;
    else if (p.adsorption) m.gen_code = gen_adsorption_random;
  }
  fresh_member(step, i, m);
}

}  // namespace

void structevolution(int step) {
  const auto& p = inputmodule::t_input_paras;
  const base::LongWork work("the structures of generation " + std::to_string(step));
  if (p.vsc) vsc_evolution_start(step);
  const int n = p.pop_size;
  for (int i = 0; i < n; ++i) {
    // Shown at once: a large member's moves can take a while.
    std::cout << " evo istruct=" << textio::free_int(static_cast<long long>(step - 1) * n + i + 1) << std::endl;
    struct_type& m = t_gstruct[i];
    m.cell_volume = base::cal_volume(m.lat_matrix);
    // A member without a usable cell gets the volume of its formula units.
    if (!(m.cell_volume > 0.0) || !std::isfinite(m.cell_volume)) m.cell_volume = m.formula_units * p.volume;
    if (p.vsc) vsc_prepare_member(step, i);
    m.atomictype.resize(std::max(m.natom, 0));
    for (int s = 0, a = 0; s < m.num_species && s < static_cast<int>(m.type_num.size()); ++s)
      for (int k = 0; k < m.type_num[s] && a < m.natom; ++k)
        m.atomictype[a++] = s < static_cast<int>(p.element_index.size()) ? p.element_index[s] : 0;
    if (p.crystal) spgmodule::spg_set_list(m.num_species, m.type_num.data());
    evolve_member(step, i);
  }
  std::cout.flush();
}
