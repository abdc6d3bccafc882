// A small crystal run for the evolution tests: run record, population, local-best
// lists and fingerprint store set up fresh in a scratch directory with results/.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "base/geometry.h"
#include "base/random.h"
#include "evolve/psomodule.h"
#include "fingerprint/bondcharmatrix.h"
#include "fingerprint/fingerprints.h"
#include "input/inputmodule.h"
#include "population/structmodule.h"
#include "spacegroup/struct3dsym.h"
#include "support/periodic.h"
#include "support/tempdir.h"

namespace evotest {

using testing_support::min_image_distance;

// Species of atom a for first-atom indices atomid.
inline int species_of(const std::vector<int>& atomid, int a) {
  int s = 0;
  while (a >= atomid[s + 1]) ++s;
  return s;
}

// The largest shortfall below the minimum distances (0 when every pair, and
// every atom with its own images, keeps its distance).
inline double distance_shortfall(const base::Mat3& lat, const std::vector<base::Vec3>& pos, const std::vector<int>& counts,
                                 const base::Array2<double>& dist) {
  std::vector<int> atomid(counts.size() + 1, 0);
  for (size_t s = 0; s < counts.size(); ++s) atomid[s + 1] = atomid[s] + counts[s];
  double worst = 0.0;
  const int n = atomid.back();
  for (int i = 0; i < n; ++i)
    for (int j = i; j < n; ++j) {
      const double d = dist(species_of(atomid, i), species_of(atomid, j));
      worst = std::max(worst, d - min_image_distance(lat, pos[i], pos[j], i == j, d + 1.0));
    }
  return worst;
}

class EvoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    inputmodule::t_input_paras = inputmodule::input_paras_type{};
    structmodule::t_gstruct.clear();
    structmodule::t_pstruct.clear();
    structmodule::t_sstruct.clear();
    structmodule::vsc_struct.clear();
    psomodule::pso_struct = {};
    psomodule::pso_num.clear();
    fingerprints::init_store();
    std::filesystem::create_directories("results");
    base::seed_random(20240607);
  }

  // A crystal run of pop members with counts atoms per species (one formula
  // unit), minimum distance dmin for every pair, vpa cubic angstrom per atom.
  // Trial and relaxed members are symmetric random crystals; the relaxed ones
  // get fitness -i (member i) unless set otherwise.
  void crystal_run(const std::vector<int>& counts, double dmin, int pop, int lbest = 4, double vpa = 20.0) {
    auto& p = inputmodule::t_input_paras;
    const int nsp = static_cast<int>(counts.size());
    p.crystal = true;
    p.number_of_species = nsp;
    p.number_elements = counts;
    p.element_index.assign(nsp, 14);
    p.element_name.assign(nsp, "Si");
    p.distance_atoms.resize(nsp, nsp, dmin);
    p.pop_size = pop;
    p.max_step = 10;
    p.number_of_formula = {1, 1};
    p.formula_choices = 1;
    p.number_of_lbest = lbest;
    p.sim_type = 4;
    p.ialgo = 1;
    p.gen_type = 1;
    p.number_of_cell = {1, 1, 1};
    int natom = 0;
    for (int c : counts) natom += c;
    p.volume = vpa * natom;
    structmodule::t_gstruct.resize(pop);
    structmodule::t_pstruct.resize(pop);
    structmodule::t_sstruct.resize(pop);
    for (int i = 0; i < pop; ++i) {
      for (auto* rec : {&structmodule::t_gstruct[i], &structmodule::t_pstruct[i]}) {
        create_struct(nsp, natom, 1, *rec);
        rec->type_num = counts;
        for (int s = 0; s < nsp; ++s) rec->atomid[s + 1] = rec->atomid[s] + counts[s];
        rec->dist_atom = p.distance_atoms;
        fill_symmetric(*rec);
      }
      structmodule::t_pstruct[i].fitness = structmodule::t_pstruct[i].energy = -static_cast<double>(i);
      structmodule::t_gstruct[i].gen_code = gen_symmetric;
    }
    psomodule::pso_struct = {};
    psomodule::pso_num.clear();
    psomodule::allocate_psolists();
    fingerprints::init_store();
  }

  static void fill_symmetric(struct_type& m) {
    const auto& p = inputmodule::t_input_paras;
    base::Array2<int> wyc;
    std::vector<base::Vec3> vel;
    int sg = 0;
    ASSERT_TRUE(struct3dsym(m.num_species, m.type_num.data(), m.natom, p.volume, p.distance_atoms, sg, wyc,
                            m.lat_matrix, m.pos, vel));
    m.space_group = sg;
    for (int s = 0; s < m.num_species; ++s)
      for (int k = 0; k < kWyckoffPositions; ++k) m.wyc_oc_list(s, k) = wyc(k, s);
    bondcharmatrix::bondcharmatrix_calbcm(1, m.num_species, m.natom, m.type_num, m.lat_matrix, m.pos, m.simf1);
  }

  testing_support::TempDir dir_;
};

}  // namespace evotest
