// First-generation dispatch, the crystal population driver, member identity,
// single-member regeneration and pick-up.
#include <gtest/gtest.h>
#include <spglib.h>

#include <cmath>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/services.h"
#include "base/fatal.h"
#include "base/random.h"
#include "fingerprint/bondcrt.h"
#include "fingerprint/fingerprints.h"
#include "generate/crystal_driver.h"
#include "generate/crystal_generators.h"
#include "input/inputmodule.h"
#include "population/structmodule.h"
#include "spacegroup/spgdatainfo.h"
#include "support/periodic.h"
#include "support/symmetry_oracle.h"
#include "support/tempdir.h"

namespace {

using base::Mat3;
using base::Vec3;
using structmodule::t_gstruct;
using structmodule::t_pstruct;

// A crystal run of MgO2-like composition (one Mg, two O per formula unit).
class CrystalDriverTest : public ::testing::Test {
 protected:
  // Parameters, populations, fingerprint store, random sequence and generator table are all
  // global, so everything is put back to a known state here. Some tests call this again in mid-run
  // to start a fresh case. It does not build the population; that is left to populate().
  void SetUp() override {
    auto& p = inputmodule::t_input_paras;
    // Assigning a whole default object clears flags set by an earlier test, such as vsc or two_d,
    // that the lines below do not touch.
    p = inputmodule::input_paras_type{};
    p.crystal = true;
    p.pop_size = 6;
    p.number_of_species = 2;
    p.element_name = {"Mg", "O"};
    p.element_index = {12, 8};
    p.number_elements = {1, 2};
    // Two formula units of 1 Mg and 2 O give 2 and 4 atoms, and with a volume of 20 per unit a
    // cell volume of 40; many expectations below rest on these numbers.
    p.number_of_formula = {2, 2};
    p.formula_choices = 1;
    p.volume = 20.0;
    p.gen_type = 1;
    p.sim_type = 4;
    p.distance_atoms.resize(2, 2, 1.6);
    p.distance_atoms(1, 1) = 1.3;
    structmodule::t_gstruct.clear();
    structmodule::t_pstruct.clear();
    structmodule::t_sstruct.clear();
    fingerprints::init_store();
    base::seed_random(7);
    crystal_generators::table() = crystal_generators::defaults();
  }
  void TearDown() override { crystal_generators::table() = crystal_generators::defaults(); }
  // Separate from SetUp so that a test can change pop_size and other parameters before the members
  // are created.
  static void populate() { allocatestruct(); }
  void first_generation(int code);
};

// spglib's operations of the cell; the requested group's point group (per
// primitive cell) must divide their number.
int spglib_operations(const struct_type& g, int& number) {
  // spglib takes the basis vectors as columns, while lat_matrix holds them as rows, hence the
  // exchanged indices.
  double lattice[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) lattice[i][j] = g.lat_matrix[j][i];
  std::vector<double> pos(3 * g.natom);
  std::vector<int> types(g.natom);
  for (int a = 0; a < g.natom; ++a) {
    for (int c = 0; c < 3; ++c) pos[3 * a + c] = g.pos[a][c];
    types[a] = g.atomictype[a];
  }
  char symbol[11];
  // The flat array of 3 * natom values is viewed as rows of three, the layout spglib expects.
  auto* position = reinterpret_cast<double(*)[3]>(pos.data());
  // spglib returns 0 here when it finds no group, so the caller checks the number before using the
  // operation count.
  number = spg_get_international(symbol, lattice, position, types.data(), g.natom, 1e-3);
  // A cell has at most 48 rotations for each pure translation, and no more pure translations than
  // atoms, so this bound leaves room to spare: 1152 for six atoms.
  const int max_ops = 192 * g.natom;
  std::vector<int> rot(9 * max_ops);
  std::vector<double> tra(3 * max_ops);
  return spg_get_symmetry(reinterpret_cast<int(*)[3][3]>(rot.data()), reinterpret_cast<double(*)[3]>(tra.data()),
                          max_ops, lattice, position, types.data(), g.natom, 1e-3);
}

TEST_F(CrystalDriverTest, FirstGenerationHoldsDistinctCrystalsOfTheComposition) {
  // Every code with the real generators. Symmetry, distances and distinctness
  // are the symmetric generator's promises; the others are checked for what
  // the driver itself guarantees.
  for (int code : {1, 2, 3, 4}) {
    SCOPED_TRACE("GenType " + std::to_string(code));
    // Each code starts from the same seed and an empty store; otherwise fingerprints kept for one
    // code would affect the next. Since this also resets gen_type, the code is set afterwards.
    SetUp();
    inputmodule::t_input_paras.gen_type = code;
    first_generation(code);
  }
}

// Runs one whole generation and checks each member in turn. The caller must already have set
// gen_type to the given code. Identity, volume, velocities and minimum distances are checked for
// every code; symmetry, printed lines and distinctness only for code 1.
void CrystalDriverTest::first_generation(int code) {
  populate();
  testing_support::CoutCapture out;
  structgenerator(1);
  const auto& p = inputmodule::t_input_paras;
  std::string expected;
  // The member number is right-aligned in a field of 12: member 1 gets 11 spaces before its digit.
  for (int i = 1; i <= p.pop_size; ++i) expected += " istruct=" + std::string(12 - std::to_string(i).size(), ' ') + std::to_string(i) + "\n";
  if (code == 1) {
    EXPECT_EQ(out.text(), expected);
  }
  ASSERT_EQ(static_cast<int>(t_gstruct.size()), p.pop_size);
  std::vector<std::vector<double>> cfr(p.pop_size);
  for (int i = 0; i < p.pop_size; ++i) {
    const struct_type& g = t_gstruct[i];
    SCOPED_TRACE("member " + std::to_string(i + 1));
    EXPECT_EQ(g.gen_code, code);
    EXPECT_EQ(g.type_num, (std::vector<int>{2, 4}));
    EXPECT_EQ(g.atomictype, (std::vector<int>{12, 12, 8, 8, 8, 8}));
    EXPECT_DOUBLE_EQ(g.cell_volume, 40.0);
    for (const Vec3& v : g.v) EXPECT_EQ(v, (Vec3{0, 0, 0}));
    // Minimum distances over every periodic image, an atom's own included.
    for (int a = 0; a < g.natom; ++a)
      for (int b = a; b < g.natom; ++b) {
        // Atoms 0 and 1 are Mg and the rest O, following the counts 2 and 4 checked above.
        const int sa = a < 2 ? 0 : 1, sb = b < 2 ? 0 : 1;
        // The last argument marks an atom paired with itself, where only its periodic images may
        // count and not its zero distance to itself.
        EXPECT_GE(testing_support::min_image_distance(g.lat_matrix, g.pos[a], g.pos[b], a == b),
                  p.distance_atoms(sa, sb) - 1e-6)
            << "atoms " << a + 1 << " " << b + 1;
      }
    if (code == 1) {
      int wyc_atoms = 0;
      for (int x : g.wyc_oc_list.data) wyc_atoms += x > 0 ? 1 : 0;
      EXPECT_GT(wyc_atoms, 0);
      // Symmetry: the requested group's point group divides what spglib finds.
      int number = 0;
      const int nops = spglib_operations(g, number);
      ASSERT_GT(number, 0);
      // Group numbers start at 1 and table rows at 0.
      const auto& row = spgdatainfo::spacdata()[g.space_group - 1];
      // Division rather than equality is tested because the atoms may happen to have more symmetry
      // than was asked for, and the order of a subgroup divides that of the larger group. For a
      // face-centred cubic group with multiplicity 192 and 4 lattice points the divisor is 48.
      EXPECT_EQ(nops % (row.multi[0] / row.nlattice_points), 0) << "group " << g.space_group << " spglib " << number;
    } else {
      // The other codes record group 1 and skip the fingerprint, so their cfr entries stay empty
      // and must not reach the pair check after the loop.
      EXPECT_EQ(g.space_group, 1);
      continue;
    }
    bondcrt::storecfr(g.lat_matrix, g.pos, g.atomid, cfr[i]);
  }
  // The pair check passes equal tags of 0, so two members count as distinct by their curves and
  // not merely because their space groups differ.
  if (code != 1) return;
  // No two members alike by fingerprint, and each stored once.
  for (int i = 0; i < p.pop_size; ++i)
    for (int j = 0; j < i; ++j)
      EXPECT_GE(bondcrt::calstrdis(cfr[i], cfr[j], 0, 0, 2), bondcrt::kSimilarThreshold) << i + 1 << " " << j + 1;
  EXPECT_EQ(fingerprints::nsimilar, p.pop_size);
}

TEST_F(CrystalDriverTest, IdentityFollowsCompositionAndKeepsVariableCompositionCounts) {
  auto& p = inputmodule::t_input_paras;
  p.pop_size = 1;
  populate();
  struct_type& g = t_gstruct[0];
  // A value that differs from gen_type, so that the 1 expected below proves it was overwritten.
  g.gen_code = 11;
  cryinitialgstruct(0);
  EXPECT_EQ(g.num_species, 2);
  EXPECT_EQ(g.type_num, (std::vector<int>{2, 4}));
  // Entry s is the first atom of species s and entry s + 1 its end, so the last entry is the atom
  // count.
  EXPECT_EQ(g.atomid, (std::vector<int>{0, 2, 6}));
  EXPECT_EQ(g.atomictype, (std::vector<int>{12, 12, 8, 8, 8, 8}));
  EXPECT_DOUBLE_EQ(g.cell_volume, 40.0);
  EXPECT_EQ(g.gen_code, 1);
  EXPECT_EQ(g.dist_atom, p.distance_atoms);

  // Variable composition: the member's own counts and volume stay, a species
  // without atoms gets no atom.
  p.vsc = true;
  // The input composition would give 2 and 4, so counts of 0 and 3 show whether the member's own
  // are kept.
  g.type_num = {0, 3};
  g.cell_volume = 77.0;
  cryinitialgstruct(0);
  EXPECT_EQ(g.type_num, (std::vector<int>{0, 3}));
  EXPECT_DOUBLE_EQ(g.cell_volume, 77.0);
  // The first species has the empty range 0 to 0, and all three atoms belong to the second.
  EXPECT_EQ(g.atomid, (std::vector<int>{0, 0, 3}));
  // Only the member's three atoms are compared; nothing is asked of entries beyond them.
  EXPECT_EQ(std::vector<int>(g.atomictype.begin(), g.atomictype.begin() + 3), (std::vector<int>{8, 8, 8}));
  initialgstruct(0);  // the older twin sets the counts whatever VSC says
  EXPECT_EQ(g.type_num, (std::vector<int>{2, 4}));
}

TEST_F(CrystalDriverTest, DispatchPicksTheFirstKindSetAndLeavesAnUnknownKindAlone) {
  auto& p = inputmodule::t_input_paras;
  p.pop_size = 1;
  populate();
  // With both flags set, the crystal kind has to win. The later call with two_d alone stops the
  // program, so reaching a space group here shows which branch ran.
  p.crystal = true;
  p.two_d = true;
  {
    testing_support::CoutCapture out;
    structgenerator(1);
  }
  EXPECT_GT(t_gstruct[0].space_group, 0);

  // A copy and not a reference, since it has to keep the lattice from before the next call.
  struct_type before = t_gstruct[0];
  p.crystal = false;
  p.two_d = false;
  structgenerator(1);  // no kind: nothing built
  EXPECT_EQ(t_gstruct[0].lat_matrix, before.lat_matrix);

  p.two_d = p.cluster = p.adsorption = false;
  p.two_d = true;
  EXPECT_THROW(structgenerator(1), base::ProgramStop);
  // Adsorption goes to the adsorption pass (here with neither style set up).
  p.two_d = false;
  p.adsorption = true;
  {
    testing_support::CoutCapture out;
    structgenerator(1);
    EXPECT_EQ(out.text(), " F adsorption1\n F adsorption2\n");
  }
  p.adsorption = false;
}

// Stand-in generators that count their calls and fail or repeat on request.
struct Calls {
  int natom = 0;
  int sym = 0, grid = 0, random = 0, load = 0, dido = 0;
  bool sym_fails = false;
  // The value -1 reports that no prototype was found; the cases below use 1 for success.
  int dido_flag = -1;
} calls;

// The call is counted before the failure check, so failed attempts show up in the counter too. On
// failure the outputs are left untouched.
bool sym_stub(int, const int*, int natom, double, const base::Array2<double>&, int& spg, base::Array2<int>& wyc,
              Mat3& lat, std::vector<Vec3>& pos, std::vector<Vec3>& vel) {
  ++calls.sym;
  calls.natom = natom;
  if (calls.sym_fails) return false;
  spg = 1;
  wyc.resize(27, 2, 0);
  wyc(0, 0) = 1;
  lat = {{{4, 0, 0}, {0, 4, 0}, {0, 0, 4}}};
  // Always the same crystal: every call after the first is a duplicate.
  pos.assign(natom, Vec3{});
  for (int a = 0; a < natom; ++a) pos[a] = {0.13 * a, 0.21 * a, 0.05 * a};
  // Non-zero velocities on purpose: the tests expect zeros, so the driver must clear what a
  // generator returns.
  vel.assign(natom, Vec3{1, 1, 1});
  return true;
}
// Builds its crystal through sym_stub, with two corrections. The failure switch is turned off for
// the inner call and then restored, so the grid succeeds even when symmetric generation is set to
// fail, and the inner call is taken off the sym counter.
bool grid_stub(int nsp, const int* c, int natom, double& volume, const base::Array2<double>& d, Mat3& lat,
               std::vector<Vec3>& pos, std::vector<Vec3>& vel) {
  ++calls.grid;
  // Changes the caller's variable, which lets the tests see whether the driver passed the member's
  // own volume or a copy.
  volume *= 2.0;
  int spg = 0;
  base::Array2<int> wyc;
  const bool keep = calls.sym_fails;
  calls.sym_fails = false;
  sym_stub(nsp, c, natom, volume, d, spg, wyc, lat, pos, vel);
  calls.sym_fails = keep;
  --calls.sym;
  return true;
}
// Only the random counter changes in the end: grid rises once here and once inside grid_stub, and
// the 2 is taken off again. The volume is copied because grid_stub writes to its argument.
bool random_stub(int nsp, const int* c, int natom, double volume, const base::Array2<double>& d, Mat3& lat,
                 std::vector<Vec3>& pos, std::vector<Vec3>& vel) {
  ++calls.random;
  ++calls.grid;
  double v = volume;
  const bool ok = grid_stub(nsp, c, natom, v, d, lat, pos, vel);
  calls.grid -= 2;
  return ok;
}
// The tests set the directory with trailing blanks, so this equality also checks that the driver
// trims them.
void load_stub(std::string_view dir, int nsp) {
  ++calls.load;
  EXPECT_EQ(dir, "protos");
  EXPECT_EQ(nsp, 2);
}
// Writes into pos at its present size, so the driver must size it beforehand. Lattice and
// positions are filled even when the flag reports no prototype, so a fallback has to replace them.
void dido_stub(std::span<const int>, double, Mat3& lat, std::vector<Vec3>& pos, const base::Array2<double>&, int& flag) {
  ++calls.dido;
  flag = calls.dido_flag;
  lat = {{{5, 0, 0}, {0, 5, 0}, {0, 0, 5}}};
  for (size_t a = 0; a < pos.size(); ++a) pos[a] = {0.1 * a, 0.0, 0.0};
}

class FallbackTest : public CrystalDriverTest {
 protected:
  void SetUp() override {
    CrystalDriverTest::SetUp();
    calls = Calls{};
    auto& t = crystal_generators::table();
    t.sym = &sym_stub;
    t.grid = &grid_stub;
    t.random = &random_stub;
    t.load_dido = &load_stub;
    t.get_dido = &dido_stub;
  }
};

TEST_F(FallbackTest, GenerationCodesAndFallbacks) {
  auto& p = inputmodule::t_input_paras;
  p.dbp = "protos   ";
  struct Case {
    const char* name;
    int gen_type;
    bool fix_cell, sym_fails;
    int dido_flag;
    int code, sym, grid, random, dido, stored;
  };
  // stored: fingerprints kept (the stand-ins repeat one crystal, so one).
  const Case cases[] = {
      {"symmetric", 1, false, false, 1, 1, 3, 0, 0, 0, 1},
      {"symmetric fails, grid", 1, false, true, 1, 2, 3, 3, 0, 0, 1},
      {"prototype found", 5, false, false, 1, 5, 0, 0, 0, 3, 1},
      {"no prototype, symmetric", 5, false, false, -1, 1, 3, 0, 0, 3, 1},
      {"fixed cell", 5, true, false, 1, 4, 0, 0, 3, 0, 1},
  };
  // With three members, a failing symmetric generator is asked three times and the grid steps in
  // three times, giving code 2. A missing prototype gives three prototype calls, then three
  // symmetric ones and code 1. A fixed cell goes straight to the random generator with code 4,
  // even though gen_type is 5.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Resets the parameters and the call counters, so everything belonging to the case has to be
    // set after it, dbp included.
    SetUp();
    p.dbp = "protos   ";
    p.pop_size = 3;
    p.gen_type = c.gen_type;
    p.fix_cell = c.fix_cell;
    calls.sym_fails = c.sym_fails;
    calls.dido_flag = c.dido_flag;
    populate();
    testing_support::CoutCapture out;
    crystructgenerator();
    // Loading the prototype index depends on gen_type alone and happens once per run, so the
    // fixed-cell case loads it without asking for a prototype.
    EXPECT_EQ(calls.load, c.gen_type == 5 ? 1 : 0);
    EXPECT_EQ(calls.sym, c.sym);
    EXPECT_EQ(calls.grid, c.grid);
    EXPECT_EQ(calls.random, c.random);
    EXPECT_EQ(calls.dido, c.dido);
    // Three members but one fingerprint: the repeated crystal is kept as a member and not stored
    // again.
    EXPECT_EQ(fingerprints::nsimilar, c.stored);
    for (const struct_type& g : t_gstruct) {
      EXPECT_EQ(g.gen_code, c.code);
      EXPECT_DOUBLE_EQ(g.cell_volume, 40.0);  // a grid that enlarges its volume does not write it back
      for (const Vec3& v : g.v) EXPECT_EQ(v, (Vec3{0, 0, 0}));
      EXPECT_EQ(g.space_group, 1);
    }
  }
  // Variable composition: the generators get the member's own atom count.
  SetUp();
  p.pop_size = 1;
  populate();
  p.vsc = true;
  // Two atoms in place of the six of the input composition, so calls.natom tells which count
  // reached the generator.
  t_gstruct[0].type_num = {1, 1};
  crystructgenerator();
  EXPECT_EQ(calls.natom, 2);
  EXPECT_EQ(t_gstruct[0].pos[1], (Vec3{0.13, 0.21, 0.05}));
  // Entry 2 lies beyond the member's two atoms and must stay zero.
  EXPECT_EQ(t_gstruct[0].pos[2], (Vec3{0, 0, 0}));
  p.vsc = false;

  // PopSize 0 with prototypes: the index is loaded, no member built.
  SetUp();
  p.dbp = "protos";
  p.pop_size = 0;
  p.gen_type = 5;
  crystructgenerator();
  EXPECT_EQ(calls.load, 1);
  EXPECT_EQ(calls.dido, 0);
}

TEST_F(FallbackTest, RegenerationRepeatsUntilNewAndIsBounded) {
  auto& p = inputmodule::t_input_paras;
  p.pop_size = 2;
  populate();
  // The stand-in always makes the same crystal: the first call stores it at
  // once, the second meets only duplicates and gives up at its bound.
  EXPECT_TRUE(crystructgeneratorone(1));
  EXPECT_EQ(calls.sym, 1);
  EXPECT_EQ(fingerprints::nsimilar, 1);
  // A marker value: the failed regeneration below must leave the member's energy alone.
  t_gstruct[1].energy = -3.5;
  EXPECT_FALSE(crystructgeneratorone(1));
  EXPECT_EQ(calls.sym, 1 + kRegenerateAttempts);
  EXPECT_EQ(fingerprints::nsimilar, 1);
  EXPECT_DOUBLE_EQ(t_gstruct[1].energy, -3.5);
  // Velocities are cleared even when every attempt was a duplicate.
  for (const Vec3& v : t_gstruct[1].v) EXPECT_EQ(v, (Vec3{0, 0, 0}));

  // No fingerprint kind: one generation, store unchanged; FixAtom forces code 4.
  p.sim_type = 2;
  p.fix_atom = true;
  // Only the counters and switches are reset. The store keeps its one fingerprint, which the check
  // of nsimilar below relies on.
  calls = Calls{};
  EXPECT_TRUE(crystructgeneratorone(0));
  EXPECT_EQ(calls.random, 1);
  EXPECT_EQ(t_gstruct[0].gen_code, 4);
  EXPECT_EQ(fingerprints::nsimilar, 1);

  // A failed symmetric generation falls back to the grid.
  p.fix_atom = false;
  p.sim_type = 4;
  calls = Calls{};
  calls.sym_fails = true;
  fingerprints::init_store();
  EXPECT_TRUE(crystructgeneratorone(0));
  EXPECT_EQ(t_gstruct[0].gen_code, 2);
  EXPECT_EQ(calls.grid, 1);
}

TEST_F(CrystalDriverTest, PickUpSetsBothPopulationsAndNamesAMissingGeneration) {
  auto& p = inputmodule::t_input_paras;
  p.pop_size = 3;
  p.pick_up = true;
  p.pick_step = 4;
  // Set so that the last check can tell the pick-up, which keeps gen_type, from generation, where
  // a fixed cell leads to code 4.
  p.fix_cell = true;
  populate();
  testing_support::TempDir dir;
  std::filesystem::create_directory("results");
  // The message text is needed, so the stop is caught by hand; FAIL() ends the test if no stop
  // comes.
  try {
    crypickupinistruct();
    FAIL() << "no stop";
  } catch (const base::ProgramStop& stop) {
    EXPECT_NE(stop.text().find("'results/pso_ini_4'"), std::string::npos) << stop.text();
    EXPECT_EQ(stop.status(), 1);
  }
  // With the first file present the message must name the second, which shows that both are
  // checked and in which order.
  dir.write("results/pso_ini_4", "block\n");
  try {
    crypickupinistruct();
    FAIL() << "no stop";
  } catch (const base::ProgramStop& stop) {
    EXPECT_NE(stop.text().find("'results/pso_opt_4'"), std::string::npos) << stop.text();
  }
  dir.write("results/pso_opt_4", "");  // empty: no generation to read
  EXPECT_THROW(crypickupinistruct(), base::ProgramStop);
  dir.write("results/pso_opt_4", "block\n");
  // A marker to show that pick-up fills the identity of the second population but leaves its
  // generation code alone.
  for (auto& o : t_pstruct) o.gen_code = 12;
  crypickupinistruct();
  for (int i = 0; i < p.pop_size; ++i) {
    const struct_type& g = t_gstruct[i];
    const struct_type& o = t_pstruct[i];
    EXPECT_EQ(g.gen_code, 1);  // GenType, not forced to 4 by FixCell
    EXPECT_EQ(o.gen_code, 12);
    EXPECT_EQ(o.num_species, g.num_species);
    EXPECT_EQ(o.type_num, (std::vector<int>{2, 4}));
    EXPECT_EQ(o.atomid, g.atomid);
    EXPECT_EQ(o.atomictype, (std::vector<int>{12, 12, 8, 8, 8, 8}));
  }
}

TEST_F(CrystalDriverTest, PickUpOfLayersTakesTheCountsOfTheLayers) {
  auto& p = inputmodule::t_input_paras;
  p.crystal = false;
  p.two_d = true;
  p.pop_size = 1;
  p.pick_step = 2;
  p.area = 12.5;
  p.layertype.resize(2, 2, 0);
  // The first index is the species and the second the layer: species 0 has 2 + 1 = 3 atoms and
  // species 1 has 0 + 3 = 3. Summed the other way the counts would be 2 and 4.
  p.layertype(0, 0) = 2;
  p.layertype(0, 1) = 1;
  p.layertype(1, 1) = 3;
  populate();
  testing_support::TempDir dir;
  dir.write("results/pso_ini_2", "x\n");
  dir.write("results/pso_opt_2", "x\n");
  crypickupinistruct();
  EXPECT_EQ(t_gstruct[0].type_num, (std::vector<int>{3, 3}));
  EXPECT_EQ(t_pstruct[0].atomid, (std::vector<int>{0, 3, 6}));
  EXPECT_EQ(t_pstruct[0].atomictype, (std::vector<int>{12, 12, 12, 8, 8, 8}));
  // For layers the cell volume field carries the area.
  EXPECT_DOUBLE_EQ(t_gstruct[0].cell_volume, 12.5);
}

}  // namespace

TEST_F(CrystalDriverTest, FirstGenerationOfTrigonalToCubicGroupsHoldsItsGroupsAndDistances) {
  // 60 members of TiO2 with 2 to 4 formula units in groups 143 to 230: spglib at
  // 1e-3 finds every member's group, and no pair (nor an atom and its own
  // images) is closer than the minimum distances.
  auto& p = inputmodule::t_input_paras;
  p.element_name = {"Ti", "O"};
  p.element_index = {22, 8};
  p.pop_size = 60;
  p.number_of_formula = {2, 4};
  // Two to four formula units give cells of 6 to 12 atoms, so the counts are read from each member
  // below and not fixed in advance.
  p.formula_choices = 3;
  p.spe_space_group = {143, 230};
  p.volume = 40.0;
  p.distance_atoms(0, 0) = 2.4;
  p.distance_atoms(0, 1) = p.distance_atoms(1, 0) = 1.6;
  // The three values replace the set-up's distances, so each species pair has its own limit.
  p.distance_atoms(1, 1) = 2.0;
  populate();
  {
    testing_support::CoutCapture quiet;
    structgenerator(1);
  }
  for (int i = 0; i < p.pop_size; ++i) {
    const struct_type& g = t_gstruct[i];
    SCOPED_TRACE("member " + std::to_string(i + 1) + " group " + std::to_string(g.space_group));
    EXPECT_EQ(g.gen_code, 1);
    // An assertion, so that a member outside the requested range ends the test before its group
    // number is used for the symmetry check.
    ASSERT_GE(g.space_group, 143);
    std::vector<int> types;
    // One species number per atom, starting at 1; the distance lookup below subtracts 1 again.
    // Counts of 2 and 4 give 1 1 2 2 2 2.
    for (int s = 0; s < g.num_species; ++s) types.insert(types.end(), g.type_num[s], s + 1);
    // An empty string means no fault, so a failure prints the description of the fault itself.
    EXPECT_EQ(testing_support::symmetry_fault(g.space_group, g.lat_matrix, g.pos, types), "");
    for (int a = 0; a < g.natom; ++a)
      for (int b = a; b < g.natom; ++b)
        EXPECT_GE(testing_support::min_image_distance(g.lat_matrix, g.pos[a], g.pos[b], a == b),
                  p.distance_atoms(types[a] - 1, types[b] - 1) - 1e-6)
            << "atoms " << a + 1 << " " << b + 1;
  }
  p.spe_space_group = {0, 0};
}
