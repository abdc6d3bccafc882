// A small cluster search in memory: run record, one-group local-best list and
// population records built from Cartesian clusters.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "base/random.h"
#include "evolve/psomodule.h"
#include "fingerprint/bondcharmatrix.h"
#include "fingerprint/fingerprints.h"
#include "input/inputmodule.h"
#include "population/structmodule.h"
#include "support/tempdir.h"

namespace clustertest {

using base::Vec3;

// A pentagonal bipyramid: ring radius 1, apexes at +-0.9 (shortest pair 1.18).
inline std::vector<Vec3> bipyramid(double scale = 1.0) {
  std::vector<Vec3> x;
  for (int k = 0; k < 5; ++k) {
    const double t = 2.0 * M_PI * k / 5.0;
    x.push_back({scale * std::cos(t), scale * std::sin(t), 0.0});
  }
  x.push_back({0.0, 0.0, 0.9 * scale});
  x.push_back({0.0, 0.0, -0.9 * scale});
  return x;
}

class ClusterRun : public ::testing::Test {
 protected:
  static constexpr double kEdge = 15.0;

  // counts atoms per species, dist for every pair of species.
  void run(const std::vector<int>& counts, double dist, int pop, int lbest) {
    auto& p = inputmodule::t_input_paras;
    p = inputmodule::input_paras_type{};
    const int nsp = static_cast<int>(counts.size());
    p.cluster = true;
    p.number_of_species = nsp;
    p.number_elements = counts;
    p.element_index.assign(nsp, 18);
    p.element_name.assign(nsp, "Ar");
    p.distance_atoms.resize(nsp, nsp, dist);
    p.pop_size = pop;
    p.max_step = 10;
    p.number_of_formula = {1, 1};
    p.number_of_lbest = lbest;
    p.sim_type = 1;
    p.ialgo = 2;
    p.gen_type = 1;
    p.volume = 20.0;
    p.vacancy = {10.0, 10.0, 10.0};
    p.bias = "nobias";
    p.point_group = "    ";
    int natom = 0;
    for (int c : counts) natom += c;
    for (auto* v : {&structmodule::t_gstruct, &structmodule::t_pstruct, &structmodule::t_sstruct}) {
      v->assign(pop, struct_type{});
      for (auto& m : *v) {
        create_struct(nsp, natom, 1, m);
        m.type_num = counts;
        for (int s = 0; s < nsp; ++s) m.atomid[s + 1] = m.atomid[s] + counts[s];
      }
    }
    psomodule::pso_struct = {};
    psomodule::pso_num.clear();
    psomodule::allocate_psolists();
    fingerprints::init_store();
    std::filesystem::create_directories("results");
    base::seed_random(31337);
  }

  // Puts Cartesian atoms x (about the origin) into record m, centred in a cube
  // of edge kEdge, or around the cube's corner when wrapped (as a periodic code
  // hands back a cluster that drifted across the faces).
  static void place(struct_type& m, const std::vector<Vec3>& x, bool wrapped = false) {
    m.lat_matrix = base::Mat3{};
    for (int c = 0; c < 3; ++c) m.lat_matrix[c][c] = kEdge;
    m.pos.resize(x.size());
    for (size_t t = 0; t < x.size(); ++t)
      for (int c = 0; c < 3; ++c) {
        double f = x[t][c] / kEdge + (wrapped ? 0.0 : 0.5);
        if (wrapped) f -= std::floor(f);
        m.pos[t][c] = f;
      }
    bondcharmatrix::bondcharmatrix_calbcm(1, m.num_species, m.natom, m.type_num, m.lat_matrix, m.pos, m.simf1);
  }

  testing_support::TempDir dir_;
};

}  // namespace clustertest
