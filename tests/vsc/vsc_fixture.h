// A variable-composition run record and a population of members with given
// counts and energies, in a fresh scratch directory.
#pragma once
#include <gtest/gtest.h>

#include <vector>

#include "base/random.h"
#include "input/inputmodule.h"
#include "population/structmodule.h"
#include "support/tempdir.h"
#include "vsc/vscmodule.h"

namespace vsctest {

class VscTest : public ::testing::Test {
 protected:
  void SetUp() override {
    inputmodule::t_input_paras = inputmodule::input_paras_type{};
    structmodule::t_gstruct.clear();
    structmodule::t_pstruct.clear();
    structmodule::t_sstruct.clear();
    structmodule::vsc_struct.clear();
    structmodule::struc_type = 0;
    vscmodule::list.clear();
    base::seed_random(1717);
  }

 public:
  // A run of nsp species, each range lo..hi per formula unit.
  static void run(int nsp, int lo = 1, int hi = 3) {
    auto& p = inputmodule::t_input_paras;
    p.vsc = true;
    p.crystal = true;
    p.number_of_species = nsp;
    p.number_of_formula = {1, 1};
    p.max_num_atom = 40;
    p.volume = 10.0;
    p.element_index.clear();
    for (int k = 0; k < nsp; ++k) {
      p.ctrlrange[k] = {lo, hi};
      p.element_index.push_back(13 + k);
    }
  }

  // Members with the given counts and energies per atom (trial and relaxed records).
  static void members(const std::vector<std::vector<int>>& counts, const std::vector<double>& energy) {
    auto& p = inputmodule::t_input_paras;
    p.pop_size = static_cast<int>(counts.size());
    structmodule::t_gstruct.assign(counts.size(), {});
    structmodule::t_pstruct.assign(counts.size(), {});
    for (size_t i = 0; i < counts.size(); ++i) {
      int n = 0;
      for (int c : counts[i]) n += c;
      for (auto* r : {&structmodule::t_gstruct[i], &structmodule::t_pstruct[i]}) {
        create_struct(p.number_of_species, n, 1, *r);
        r->type_num = counts[i];
      }
      structmodule::t_pstruct[i].energy = energy[i];
    }
  }

 protected:
  testing_support::TempDir dir_;
};

}  // namespace vsctest
