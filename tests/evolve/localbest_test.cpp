// Local-best lists: the per-generation update, the choice of the kept
// structure a member steers to, and the saved file.
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <sstream>

#include "app/services.h"
#include "base/fatal.h"
#include "evo_fixture.h"
#include "relax/resultfiles.h"
#include "support/result_text.h"

using evotest::EvoTest;
using psomodule::pso_num;
using psomodule::pso_struct;
using structmodule::t_pstruct;
using testing_support::file_lines;

namespace {

std::vector<double> kept(int g) {
  std::vector<double> e;
  for (int k = 0; k < pso_num[g]; ++k) e.push_back(pso_struct(g, k).energy);
  return e;
}

void preset(int g, const std::vector<double>& energies) {
  pso_num[g] = static_cast<int>(energies.size());
  for (size_t k = 0; k < energies.size(); ++k) pso_struct(g, static_cast<int>(k)).energy = energies[k];
}

std::vector<int> identity(int n) {
  std::vector<int> id(n);
  for (int i = 0; i < n; ++i) id[i] = i;
  return id;
}

}  // namespace

TEST_F(EvoTest, LocalBestUpdateKeepsTheBestDistinctStructuresInOrder) {
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<double> before, ranked, after;
  } cases[] = {
      {"filling drops a near repeat and stops when full", {}, {-10, -9.995, -9, -8, -7, -6}, {-10, -9, -8, -7}},
      {"better candidate is inserted", {-10, -9, -8, -7}, {-8.5}, {-10, -9, -8.5, -8}},
      {"worse than the last ends the pass", {-10, -9, -8, -7}, {-6.5, -20}, {-10, -9, -8, -7}},
      {"a near repeat is passed over", {-10, -9, -8, -7}, {-8.005}, {-10, -9, -8, -8.005}},
      {"no slot: dropped and the pass goes on", {-10, -9, -8, -7}, {-7.005, -9.5}, {-10, -9.5, -9, -8}},
      {"later generations append", {-5, -4}, {-6}, {-5, -4, -6}},
      {"failed members never enter", {}, {-3, failure_value, failure_value}, {-3}},
      {"not-a-number never enters", {-2}, {kNan, -1}, {-2, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = static_cast<int>(c.ranked.size());
    crystal_run({2}, 2.0, n, 4);
    preset(0, c.before);
    for (int i = 0; i < n; ++i) t_pstruct[i].fitness = c.ranked[i];
    buildpsodata(2, n, identity(n));
    EXPECT_EQ(kept(0), c.after);
  }
}

TEST_F(EvoTest, KeptEntryIsACopyOfTheRelaxedMember) {
  crystal_run({3}, 2.0, 2, 2);
  buildpsodata(1, 2, {1, 0});
  ASSERT_EQ(pso_num[0], 2);
  const pso_struct_type& e = pso_struct(0, 0);
  EXPECT_EQ(e.energy, t_pstruct[1].fitness);
  EXPECT_EQ(e.lat_matrix, t_pstruct[1].lat_matrix);
  EXPECT_EQ(e.pos, t_pstruct[1].pos);
  EXPECT_EQ(e.simf1, t_pstruct[1].simf1);
  t_pstruct[1].pos[0][0] += 0.5;  // the list holds its own copy
  EXPECT_NE(e.pos, t_pstruct[1].pos);
}

TEST_F(EvoTest, AFullGroupEndsThePassForEveryGroup) {
  crystal_run({2}, 2.0, 4, 2);
  auto& p = inputmodule::t_input_paras;
  p.number_of_formula = {1, 2};
  p.formula_choices = 2;
  psomodule::pso_struct = {};
  psomodule::pso_num.clear();
  psomodule::allocate_psolists();
  const int units[] = {1, 1, 2, 2};
  const double fit[] = {-10, -9, -8, -7};
  for (int i = 0; i < 4; ++i) {
    t_pstruct[i].formula_units = units[i];
    t_pstruct[i].fitness = fit[i];
  }
  buildpsodata(1, 4, identity(4));
  EXPECT_EQ(kept(0), (std::vector<double>{-10, -9}));
  EXPECT_EQ(pso_num[1], 0);
}

TEST_F(EvoTest, SteeringTargetIsTheNearestKeptFingerprint) {
  crystal_run({2}, 2.0, 4, 4);
  auto& p = inputmodule::t_input_paras;
  int lbest = -1;
  p.sim_type = 1;
  getlpsoinfo(0, 0, lbest);
  EXPECT_EQ(lbest, 0) << "empty group";
  for (int i = 0; i < 3; ++i) t_pstruct[i].fitness = -10.0 + i;
  buildpsodata(1, 3, identity(3));
  ASSERT_EQ(pso_num[0], 3);
  t_pstruct[3].simf1 = pso_struct(0, 2).simf1;
  getlpsoinfo(3, 0, lbest);
  EXPECT_EQ(lbest, 2);
  pso_struct(0, 1).simf1 = pso_struct(0, 2).simf1;  // a tie goes to the lower rank
  getlpsoinfo(3, 0, lbest);
  EXPECT_EQ(lbest, 1);
  p.sim_type = 4;
  getlpsoinfo(3, 0, lbest);
  EXPECT_EQ(lbest, 0);
}

TEST_F(EvoTest, LocalBestFileRoundTrips) {
  for (int sim : {4, 1}) {
    SCOPED_TRACE(sim);
    crystal_run({3, 5}, 1.8, 2, 4);
    auto& p = inputmodule::t_input_paras;
    p.sim_type = sim;
    t_pstruct[0].simf1(2, 0, 1) = 0.1234567891;
    buildpsodata(1, 2, {1, 0});
    const auto lines = file_lines("results/Local_Structure_List.dat");
    // Group count, counts, then per entry: energy, natom, counts, 3 lattice,
    // 8 positions, SimType (and 4 fingerprint lines with SimType 1).
    ASSERT_EQ(lines.size(), sim == 4 ? 32u : 40u);
    if (sim == 1) {
      EXPECT_EQ(lines[16], "           1");
      EXPECT_EQ(lines[17].size(), 88u);
    }

    const std::vector<pso_struct_type> written(pso_struct.data.begin(), pso_struct.data.begin() + 2);
    psomodule::pso_struct = {};
    psomodule::pso_num.clear();
    psomodule::allocate_psolists();
    p.sim_type = 4;
    readdata();
    EXPECT_EQ(p.sim_type, sim);
    ASSERT_EQ(pso_num[0], 2);
    for (int k = 0; k < 2; ++k) {
      const pso_struct_type& e = pso_struct(0, k);
      EXPECT_EQ(e.energy, written[k].energy);
      EXPECT_EQ(e.natom, 8);
      EXPECT_EQ(e.type_num, (std::vector<int>{3, 5}));
      EXPECT_EQ(e.lat_matrix, written[k].lat_matrix);
      EXPECT_EQ(e.pos, written[k].pos);
      if (sim == 1) {
        for (size_t q = 0; q < e.simf1.data.size(); ++q)
          EXPECT_NEAR(e.simf1.data[q], written[k].simf1.data[q], 0.5e-5 + 1e-12);
      }
    }
    if (sim == 1) {
      EXPECT_EQ(pso_struct(0, 1).simf1(2, 0, 1), 0.12346);
    }
  }
}

TEST_F(EvoTest, LocalBestFileEdgeCases) {
  crystal_run({2}, 2.0, 2, 2);
  auto& p = inputmodule::t_input_paras;
  p.number_of_formula = {1, 2};
  p.formula_choices = 2;
  psomodule::pso_struct = {};
  psomodule::pso_num.clear();
  psomodule::allocate_psolists();

  readdata();  // no file yet: nothing happens
  EXPECT_EQ(pso_num, (std::vector<int>{0, 0}));

  savepsodata();  // empty lists: the group count and the counts only
  EXPECT_EQ(file_lines("results/Local_Structure_List.dat").size(), 2u);

  // A file of fewer groups leaves the other groups as they are.
  pso_num[1] = 1;
  std::ofstream("results/Local_Structure_List.dat") << " 1\n 0\n";
  readdata();
  EXPECT_EQ(pso_num, (std::vector<int>{0, 1}));

  const char* broken[] = {
      " 2\n 1 0\n -5.0\n",                 // ends inside an entry
      " 2\n 3 0\n",                        // more entries than NumberOfLbest
      " 3\n 0 0 0\n",                      // more groups than the run has
      " 1\n 1\n -5.0\n 2\n 1\n 1 0 0\n 0 1 0\n 0 0 1\n 0 0 0\n 0.5 x 0.5\n 4\n",  // text for a number
  };
  for (const char* text : broken) {
    SCOPED_TRACE(text);
    std::ofstream("results/Local_Structure_List.dat") << text;
    EXPECT_THROW(readdata(), base::ProgramStop);
  }
}

// Variable composition: a member is filed in the local-best group of its own
// composition (group = code - 1, the code the counts written in base 3 + 1
// for @CtrlRange 1..3), whatever code its slot was made with; a slot a
// member is read back into is labelled with that member's code.
TEST_F(EvoTest, AVariableCompositionMemberIsFiledUnderItsOwnComposition) {
  crystal_run({3, 2}, 1.8, 3, 3);
  auto& p = inputmodule::t_input_paras;
  p.vsc = true;
  p.ctrlrange[0] = {1, 3};
  p.ctrlrange[1] = {1, 3};
  p.max_num_atom = 6;
  p.formula_choices = 15;
  psomodule::pso_struct = {};
  psomodule::pso_num.clear();
  psomodule::allocate_psolists();
  // Slots made for Al1Cu2 (code 6) and for Al3Cu1 (code 13) hold Al3Cu2
  // members (code 14); the third slot's record says nothing of a code.
  for (int i : {0, 1}) structmodule::t_gstruct[i].formula_units = t_pstruct[i].formula_units = i == 0 ? 6 : 13;
  buildpsodata(1, 3, {2, 1, 0});
  for (int g = 0; g < 15; ++g) EXPECT_EQ(pso_num[g], g == 13 ? 3 : 0) << "group " << g + 1;
  for (int k = 0; k < pso_num[13]; ++k) EXPECT_EQ(pso_struct(13, k).type_num, (std::vector<int>{3, 2}));

  // Read back as Al1Cu1 into the slot made for Al1Cu2: both records say 5.
  ASSERT_TRUE(relax::resize_slot(0, {1, 1}, 2));
  EXPECT_EQ(structmodule::t_gstruct[0].formula_units, 5);
  EXPECT_EQ(t_pstruct[0].formula_units, 5);
  // The same composition as the slot's counts, its code stale: relabelled too.
  structmodule::t_gstruct[1].formula_units = t_pstruct[1].formula_units = 6;
  ASSERT_TRUE(relax::resize_slot(1, {3, 2}, 5));
  EXPECT_EQ(structmodule::t_gstruct[1].formula_units, 14);
  EXPECT_EQ(t_pstruct[1].formula_units, 14);
}
