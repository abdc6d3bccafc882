/*
 * Checks how popset turns a ranking into renewal codes and a composition move kind, and how the
 * local-best lists are sized. The cases fill the global run record and both populations, call the
 * function under test and read the result back from the same globals. Because that state is
 * shared, every case first resets what it depends on. Ranks and slots are different numberings:
 * sortid maps a rank to its slot.
 */
#include <gtest/gtest.h>

#include <map>
#include <numeric>

#include "evolve/psomodule.h"
#include "pop_fixture.h"
#include "population/ranking.h"

using poptest::PopulationTest;
using structmodule::t_gstruct;
using structmodule::t_pstruct;

namespace {

// kFilmRun: a real film run, which sets both 2D and LFilm.
enum Kind { kCrystal, kLayer, kFilm, kFilmRun, kCluster, kMol, kAdsorption };

// Ranks are slots in reverse (slot n-1 is rank 0); `failed` members take the
// last ranks. Returns the codes in rank order after popset.
std::vector<int> codes(Kind kind, int ialgo, int n, double ratio, int failed, int preset = 0) {
  auto& p = inputmodule::t_input_paras;
  // Starts each case from a default record, so a flag set for the previous kind of run cannot leak
  // into this one.
  p = inputmodule::input_paras_type{};
  p.pop_size = n;
  p.ialgo = ialgo;
  p.pso_ratio = ratio;
  p.gen_type = 1;
  p.crystal = kind == kCrystal;
  p.two_d = kind == kLayer || kind == kFilmRun;
  p.lfilm = kind == kFilm || kind == kFilmRun;
  p.cluster = kind == kCluster;
  p.mol = kind == kMol;
  p.adsorption = kind == kAdsorption;
  t_gstruct.assign(n, struct_type{});
  t_pstruct.assign(n, struct_type{});
  std::vector<int> sortid(n);
  for (int r = 0; r < n; ++r) {
    // Reversing the slots makes a mix-up of rank and slot visible. With n = 30, rank 0 is slot 29,
    // and the expected bands would come out back to front.
    sortid[r] = n - 1 - r;
    // Usable members get fitness rising with rank from -100, consistent with sortid. With n = 30
    // and failed = 14, ranks 16 to 29 hold failure_value.
    t_pstruct[sortid[r]].fitness = r < n - failed ? -100.0 + r : failure_value;
    t_pstruct[sortid[r]].gen_code = preset;
  }
  popset(sortid);
  std::vector<int> out(n);
  for (int r = 0; r < n; ++r) {
    out[r] = t_pstruct[sortid[r]].gen_code;
    // The new code has to reach both populations. The preset was written to t_pstruct alone, so a
    // code that is kept must be copied over as well.
    EXPECT_EQ(t_gstruct[sortid[r]].gen_code, out[r]);
  }
  return out;
}

// Expands runs of (count, code) into one code per rank: {{18, 11}, {12, 1}} gives 18 times 11,
// then 12 times 1.
std::vector<int> bands(std::initializer_list<std::pair<int, int>> runs) {
  std::vector<int> v;
  for (auto [count, code] : runs) v.insert(v.end(), count, code);
  return v;
}

}  // namespace

TEST_F(PopulationTest, RenewalCodeTable) {
  // The value of 0.6 in single precision, widened to double. Times 30 it is just above 18, and 18
  // members form the swarm share.
  const double r06 = 0.6000000238418579;
  struct Case { const char* what; Kind kind; int ialgo, n; double ratio; int failed, preset; std::vector<int> want; };
  // In the global crystal rows the swarm band takes the best ranks and shrinks to the usable
  // members: with 14 of 30 failed it covers 16 ranks, not 18. The local layer and film rows give
  // one code to all members, failed ones included. In the bee colony rows 15 employed ranks come
  // first; 12 failures leave 18 usable, so the onlooker band drops from 6 to 3 and the other ranks
  // become scouts.
  const Case cases[] = {
      {"crystal pso global", kCrystal, 1, 30, r06, 0, 0, bands({{18, 11}, {12, 1}})},
      {"crystal, 14 failed", kCrystal, 1, 30, r06, 14, 0, bands({{16, 11}, {14, 1}})},
      {"crystal pso local", kCrystal, 2, 30, r06, 0, 0, bands({{18, 12}, {12, 1}})},
      {"layer local: all", kLayer, 2, 6, 0.5, 2, 0, bands({{6, 42}})},
      {"layer global", kLayer, 1, 6, 0.5, 0, 0, bands({{3, 41}, {3, 40}})},
      {"film local: all", kFilm, 2, 4, 0.5, 1, 0, bands({{4, 52}})},
      {"film run global: film codes", kFilmRun, 1, 6, 0.5, 1, 0, bands({{3, 51}, {3, 50}})},
      {"film run local: film codes", kFilmRun, 2, 4, 0.5, 1, 0, bands({{4, 52}})},
      {"film run, other Ialgo", kFilmRun, 4, 2, 0.5, 0, 0, bands({{2, 50}})},
      {"adsorption global keeps codes", kAdsorption, 1, 4, 0.5, 0, 80, bands({{4, 80}})},
      {"adsorption local: all usable, failed afresh", kAdsorption, 2, 4, 0.5, 1, 80, bands({{3, 82}, {1, 80}})},
      {"adsorption, code of a pick-up renewed afresh", kAdsorption, 1, 3, 0.5, 0, 1, bands({{3, 80}})},
      {"cluster global", kCluster, 1, 10, 0.5, 0, 0, bands({{5, 31}, {5, 30}})},
      {"molecular global", kMol, 1, 4, 0.5, 0, 0, bands({{2, 61}, {2, 60}})},
      {"molecular, other Ialgo keeps codes", kMol, 4, 3, 0.5, 0, 62, bands({{3, 62}})},
      {"bee colony", kCrystal, 3, 30, r06, 0, 0, bands({{15, 14}, {6, 15}, {9, 13}})},
      {"bee colony, failed onlookers", kCrystal, 3, 30, r06, 12, 0, bands({{15, 14}, {3, 15}, {12, 13}})},
      {"bee colony, one member", kCrystal, 3, 1, r06, 0, 0, bands({{1, 13}})},
      {"other Ialgo", kCrystal, 4, 3, r06, 0, 0, bands({{3, 1}})},
      {"no swarm share", kCrystal, 1, 5, 0.0, 0, 0, bands({{5, 1}})},
  };
  // The preset matters in the rows where codes are kept: an adsorption run leaves 80 as it is, but
  // replaces a 1 by 80.
  for (const Case& c : cases)
    EXPECT_EQ(codes(c.kind, c.ialgo, c.n, c.ratio, c.failed, c.preset), c.want) << c.what;
}

// The kind of move depends on how many of the 30 members are usable: all of them give 3, 20 give 2
// and 15 give 1.
TEST_F(PopulationTest, CompositionMoveKind) {
  struct Case { int usable; int want; };
  for (Case c : {Case{30, 3}, Case{20, 2}, Case{15, 1}}) {
    // struc_type is global and would otherwise still hold the previous case's result, which could
    // hide a popset that sets nothing.
    structmodule::struc_type = 0;
    auto& p = inputmodule::t_input_paras;
    p = inputmodule::input_paras_type{};
    p.crystal = p.vsc = true;
    p.pop_size = 30;
    p.ialgo = 1;
    t_gstruct.assign(30, struct_type{});
    t_pstruct.assign(30, struct_type{});
    std::vector<int> sortid(30);
    std::iota(sortid.begin(), sortid.end(), 0);
    for (int r = 0; r < 30; ++r) t_pstruct[r].fitness = r < c.usable ? r : failure_value;
    popset(sortid);
    EXPECT_EQ(structmodule::struc_type, c.want) << c.usable;
  }
}

// Formula units 2 to 4 make three groups. With a fixed composition of 1 + 2 atoms per unit they
// hold 6, 9 and 12 atoms; with variable composition each entry gets room for max_num_atom instead,
// since its atom count is not known beforehand.
TEST_F(PopulationTest, LocalBestListsPerKindOfRun) {
  auto& p = inputmodule::t_input_paras;
  p.number_of_species = 2;
  p.number_elements = {1, 2};
  p.number_of_lbest = 3;
  p.number_of_formula = {2, 4};
  struct Case { const char* what; bool crystal, vsc, mol; int groups; std::vector<int> atoms; };
  const Case cases[] = {
      {"crystal", true, false, false, 3, {6, 9, 12}},
      {"crystal, VSC", true, true, false, 3, {20, 20, 20}},
      {"molecular", false, false, true, 3, {6, 9, 12}},
  };
  for (const Case& c : cases) {
    // The lists outlive each case and are not part of the fixture's reset, so they are emptied
    // before being allocated anew.
    psomodule::pso_struct = {};
    psomodule::pso_num.clear();
    p.crystal = c.crystal;
    p.vsc = c.vsc;
    p.mol = c.mol;
    p.max_num_atom = 20;
    p.formula_choices = 3;
    psomodule::allocate_psolists();
    ASSERT_EQ(psomodule::pso_struct.n1, c.groups) << c.what;
    ASSERT_EQ(psomodule::pso_struct.n2, 3) << c.what;
    EXPECT_EQ(psomodule::pso_num, std::vector<int>(c.groups, 0));
    for (int g = 0; g < c.groups; ++g)
      for (int r = 0; r < 3; ++r) {
        const auto& e = psomodule::pso_struct(g, r);
        EXPECT_EQ(e.natom, c.atoms[g]) << c.what;
        EXPECT_EQ(e.pos.size(), static_cast<size_t>(c.atoms[g]));
        EXPECT_EQ(e.simf1.data.size(), 44u);
        // One entry more than the two species.
        EXPECT_EQ(e.atomid.size(), 3u);
      }
  }
  EXPECT_EQ(p.formula_choices, 3);
  pso_struct_type e;
  // A negative atom count must give empty arrays; converted to an unsigned size it would ask for a
  // huge allocation.
  psomodule::create_psostruct(2, -1, e);
  EXPECT_TRUE(e.pos.empty());
}
