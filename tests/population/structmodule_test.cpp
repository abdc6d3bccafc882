/*
 * Checks how the records of a population are sized, copied, released and resized. allocatestruct
 * draws or derives a composition for each member and gives all three populations matching arrays;
 * reallocatestruct does the same for one slot when the composition varies. Settings are read from
 * the global run record, so each test fills that before the call. Tests that depend on random
 * draws and check their spread or limits seed the generator first.
 */
#include "population/structmodule.h"

#include <gtest/gtest.h>

#include "base/fatal.h"
#include "base/random.h"
#include "input/molinfomodule.h"
#include "pop_fixture.h"

using poptest::PopulationTest;
using structmodule::t_gstruct;
using structmodule::t_pstruct;
using structmodule::t_sstruct;

TEST_F(PopulationTest, CrystalRunDrawsFormulaUnitsAndSizesEveryRecord) {
  // A fixed seed makes the draws repeatable, so the check that 2, 3 and 4 each turn up among 30
  // members cannot fail by chance from run to run.
  base::seed_random(1);
  auto& p = inputmodule::t_input_paras;
  p.crystal = true;
  p.pop_size = 30;
  p.number_of_species = 2;
  p.number_elements = {1, 2};
  p.number_of_formula = {2, 4};
  allocatestruct();
  ASSERT_EQ(t_gstruct.size(), 30u);
  bool seen[5] = {};
  for (int i = 0; i < 30; ++i) {
    const int f = t_gstruct[i].formula_units;
    ASSERT_GE(f, 2);
    ASSERT_LE(f, 4);
    seen[f] = true;
    // The three records of a slot must agree on the drawn formula units, or copying between
    // populations would mix sizes. With 1 + 2 atoms per unit, f = 4 gives 12 atoms.
    for (const auto* r : {&t_gstruct[i], &t_pstruct[i], &t_sstruct[i]}) {
      EXPECT_EQ(r->formula_units, f);
      EXPECT_EQ(r->natom, 3 * f);
      EXPECT_EQ(r->pos.size(), static_cast<size_t>(3 * f));
      EXPECT_EQ(r->atomid.size(), 3u);
      EXPECT_EQ(r->wyc_oc_list.data.size(), 54u);
      EXPECT_EQ(r->simf1.data.size(), 44u);
      EXPECT_EQ(r->cfr.size(), 1200u);
    }
    EXPECT_EQ(t_gstruct[i].type_num, (std::vector<int>{f, 2 * f}));
  }
  EXPECT_TRUE(seen[2] && seen[3] && seen[4]);
}

TEST_F(PopulationTest, LayerAndMolecularRuns) {
  auto& p = inputmodule::t_input_paras;
  p.two_d = true;
  p.pop_size = 3;
  p.number_of_species = 2;
  p.number_elements = {1, 1};
  p.number_of_formula = {1, 1};
  p.multi_layer = 2;
  p.layertype.resize(2, 2);
  p.layertype(0, 0) = 2;
  p.layertype(0, 1) = 1;
  p.layertype(1, 1) = 3;
  allocatestruct();
  for (const auto& m : t_gstruct) {
    // A layer run counts atoms from layertype, not from number_elements: 2 + 1 in the first layer
    // and 3 in the second make 6.
    EXPECT_EQ(m.natom, 6);
    EXPECT_EQ(m.formula_units, 1);
  }
  // Empties the populations, so the molecular run is allocated from scratch instead of on top of
  // the layer records.
  structmodule::t_gstruct.clear();
  structmodule::t_pstruct.clear();
  structmodule::t_sstruct.clear();
  p.two_d = false;
  p.mol = true;
  p.number_of_formula = {1, 3};
  allocatestruct();
  // The formula units are drawn between 1 and 3 without a fixed seed, so the largest member is
  // looked up. The second dimension of mol_index has to fit that member, not a fixed size.
  int largest = 0;
  for (const auto& m : t_gstruct) largest = std::max(largest, m.natom);
  EXPECT_EQ(molinfomodule::mol_index.n1, 3);
  EXPECT_EQ(molinfomodule::mol_index.n2, largest);
  EXPECT_EQ(molinfomodule::mol_index.n3, 3);
}

TEST_F(PopulationTest, ClusterNeedsOneFormulaUnit) {
  auto& p = inputmodule::t_input_paras;
  p.cluster = true;
  p.pop_size = 2;
  p.number_of_species = 1;
  p.number_elements = {13};
  p.number_of_formula = {1, 2};
  try {
    allocatestruct();
    FAIL() << "no stop";
  } catch (const base::ProgramStop& s) {
    EXPECT_EQ(s.status(), 1);
    // rfind with position 0 tests whether the text starts with the frame of the message box.
    EXPECT_EQ(s.text().rfind("+---", 0), 0u) << s.text();
    EXPECT_NE(s.text().find("\n For cluster structure prediction, NumberOfFormula should be 1 1\n"), std::string::npos);
  }
  // The stop comes before any member is given atoms, so the corrected settings below can be
  // allocated without cleaning up first.
  EXPECT_TRUE(t_gstruct.empty() || t_gstruct[0].natom == 0);
  p.number_of_formula = {1, 1};
  allocatestruct();
  EXPECT_EQ(t_gstruct[1].natom, 13);
}

TEST_F(PopulationTest, RecordCopiesOwnTheirArrays) {
  struct_type a;
  create_struct(2, 5, 1, a);
  a.pos[2] = {0.1, 0.2, 0.3};
  // The copy is made between the two writes to pos[2] and must keep the first value; shared
  // storage would show the later one.
  struct_type b = a;
  a.pos[2] = {0.9, 0.9, 0.9};
  a.simf1(0, 1, 1) = 4.0;
  EXPECT_EQ(b.pos[2], (base::Vec3{0.1, 0.2, 0.3}));
  EXPECT_EQ(b.simf1(0, 1, 1), 0.0);
  a.fitness = -3.0;
  // Releases the arrays but leaves plain values such as fitness and natom, so a natom above 0 does
  // not prove that pos is filled.
  destroy_struct(a);
  EXPECT_TRUE(a.pos.empty() && a.cfr.empty() && a.simf1.data.empty());
  EXPECT_EQ(a.fitness, -3.0);
  EXPECT_EQ(a.natom, 5);
}

TEST_F(PopulationTest, CompositionCodesAndDraws) {
  base::seed_random(2);
  auto& p = inputmodule::t_input_paras;
  p.number_of_species = 3;
  p.ctrlrange[0] = {1, 2};
  p.ctrlrange[1] = {1, 2};
  p.ctrlrange[2] = {1, 3};
  int code = -1;
  vscntype2nfu({2, 1, 3}, code, 1);
  // The base is one more than the largest upper limit, here 3 + 1, so each count fits in one
  // digit: {2, 1, 3} becomes 32 + 4 + 3 = 39.
  EXPECT_EQ(code, 2 * 16 + 1 * 4 + 3);  // digits 0..3 in base 4
  p.number_of_formula = {1, 1};
  p.max_num_atom = 5;
  std::vector<int> counts;
  for (int t = 0; t < 500; ++t) {
    vscrandomatom(counts);
    ASSERT_EQ(counts.size(), 3u);
    // The limit is strict: max_num_atom itself is not allowed. The ranges reach 2 + 2 + 3 = 7
    // atoms, so larger draws have to be rejected until the total is 3 or 4.
    EXPECT_LT(counts[0] + counts[1] + counts[2], 5);
    for (int k = 0; k < 3; ++k) {
      EXPECT_GE(counts[k], p.ctrlrange[k][0]);
      EXPECT_LE(counts[k], p.ctrlrange[k][1]);
    }
  }
  // The smallest composition has 3 atoms: with MaxNumAtom 3 no draw can succeed.
  p.max_num_atom = 3;
  EXPECT_THROW(vscrandomatom(counts), base::ProgramStop);
}

TEST_F(PopulationTest, ReallocationTakesTheRelaxedComposition) {
  auto& p = inputmodule::t_input_paras;
  p.number_of_species = 2;
  p.vsc = true;
  p.volume = 10.0;
  p.number_of_formula = {1, 1};
  p.ctrlrange[0] = {1, 4};
  p.ctrlrange[1] = {1, 4};
  t_gstruct.resize(1);
  t_pstruct.resize(1);
  t_sstruct.resize(1);
  // All three records start with 3 atoms and 6 formula units, so the new values below can come
  // only from the reallocation.
  for (auto* r : {&t_gstruct[0], &t_pstruct[0], &t_sstruct[0]}) create_struct(2, 3, 6, *r);
  // The relaxed member holds the composition to take over: 3 + 2 = 5 atoms and a volume of 5 * 10
  // = 50.
  t_pstruct[0].type_num = {3, 2};
  t_gstruct[0].gen_code = 1;
  reallocatestruct(0);
  for (auto* r : {&t_gstruct[0], &t_pstruct[0], &t_sstruct[0]}) {
    EXPECT_EQ(r->natom, 5);
    // For variable composition this field holds the composition code. Ranges up to 4 give base 5,
    // so {3, 2} becomes 17.
    EXPECT_EQ(r->formula_units, 3 * 5 + 2);
    EXPECT_EQ(r->pos.size(), 5u);
  }
  EXPECT_EQ(t_gstruct[0].type_num, (std::vector<int>{3, 2}));
  EXPECT_DOUBLE_EQ(t_gstruct[0].cell_volume, 50.0);
  // Resizing must keep the renewal code, which was set before the records were rebuilt.
  EXPECT_EQ(t_gstruct[0].gen_code, 1);
  // A member regenerated twice in one step keeps its composition (every record
  // holds it), never a cell of no atoms.
  reallocatestruct(0);
  for (auto* r : {&t_gstruct[0], &t_pstruct[0], &t_sstruct[0]}) {
    EXPECT_EQ(r->type_num, (std::vector<int>{3, 2}));
    EXPECT_EQ(r->natom, 5);
  }
}

TEST_F(PopulationTest, ReallocationOfASlotWithoutAtomsDrawsAComposition) {
  base::seed_random(7);
  auto& p = inputmodule::t_input_paras;
  p.number_of_species = 2;
  p.vsc = true;
  p.volume = 10.0;
  p.number_of_formula = {1, 1};
  p.max_num_atom = 9;
  // Both ranges start at 0, so a draw of no atoms at all is possible and has to be refused. At
  // most 3 + 3 = 6 atoms can occur, below the limit of 9.
  p.ctrlrange[0] = {0, 3};
  p.ctrlrange[1] = {0, 3};
  t_gstruct.resize(1);
  t_pstruct.resize(1);
  t_sstruct.resize(1);
  for (int t = 0; t < 50; ++t) {
    // Back to zero atoms in each round; otherwise reallocatestruct would keep the composition of
    // the round before and draw nothing.
    for (auto* r : {&t_gstruct[0], &t_pstruct[0], &t_sstruct[0]}) create_struct(2, 0, 0, *r);
    reallocatestruct(0);
    const auto& c = t_gstruct[0].type_num;
    ASSERT_EQ(c.size(), 2u);
    EXPECT_GT(c[0] + c[1], 0);
    EXPECT_LT(c[0] + c[1], 9);
    EXPECT_EQ(t_gstruct[0].natom, c[0] + c[1]);
    EXPECT_EQ(t_pstruct[0].type_num, c);
    EXPECT_DOUBLE_EQ(t_gstruct[0].cell_volume, 10.0 * (c[0] + c[1]));
  }
}
