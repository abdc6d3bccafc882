// The adsorption search after the first generation: ranking, the local-best
// list and its file, and the swarm move of the adsorbates.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "adsorption/adsorption.h"
#include "adsorption/search.h"
#include "ads_fixture.h"
#include "app/services.h"
#include "evolve/psomodule.h"
#include "evolve/psomove.h"
#include "population/ranking.h"
#include "support/periodic.h"
#include "support/result_text.h"

using ads_test::kCu100;
using ads_test::read_adsorption;
using base::Vec3;
using psomodule::pso_num;
using psomodule::pso_struct;
using structmodule::t_gstruct;
using structmodule::t_pstruct;
using testing_support::CoutCapture;
using testing_support::TempDir;
using testing_support::file_lines;
namespace ai = adsor_info;

namespace {

// An adsorption run on the Cu(100) slab (3x3 unless said otherwise), members
// built, lists allocated. composition: species and their atom counts.
void setup(TempDir& dir, const std::string& keys, int pop,
           const std::string& composition = "NumberOfSpecies = 2\nNameOfAtoms = Cu Al\nNumberOfAtoms = 36 1\n",
           const std::string& sub = kCu100, const std::string& supercell = "3 0\n0 3\n") {
  // The two default keys are added when keys does not mention them, so a case that sets
  // NumberOfLbest or NumberOfTypeAtom itself never gives the reader the same key twice.
  const std::string input = "SystemName = t\n" + composition + "Volume = 400.0\nPopSize = " + std::to_string(pop) +
                            "\nICode = 9\nCommand = ./run.sh\nAdsorption = T\n@SuperCell\n" + supercell + "@End\n" +
                            keys + (keys.find("NumberOfLbest") == std::string::npos ? "NumberOfLbest = 2\n" : "") +
                            (keys.find("NumberOfTypeAtom") == std::string::npos ? "NumberOfTypeAtom = 1\n" : "");
  // The lists and structure arrays are globals that outlive a case. They are emptied before the
  // read and before allocate_psolists, so no entry or count of the previous case can reach this
  // one.
  psomodule::pso_struct = {};
  psomodule::pso_num.clear();
  // Population sizes differ between cases: start from empty arrays.
  t_gstruct.clear();
  t_pstruct.clear();
  structmodule::t_sstruct.clear();
  const auto o = read_adsorption(dir, input, {{"SUB.dat", sub}}, true);
  // A read that goes through reports -1, whereas a refused input in these tests reports 1.
  // ASSERT_EQ compiles only in a function returning void, so setup cannot hand back a value.
  ASSERT_EQ(o.status, -1) << o.stop_text;
  // The call takes no arguments, so the list sizes come from global state. It therefore has to
  // follow the read, and it has to precede any ranking, which fills the lists.
  psomodule::allocate_psolists();
  std::filesystem::create_directory(dir.path() / "results");
  CoutCapture cap;
  adsorption::adstructgenerator();
  // Relaxed records as built; the tests set their energies and positions.
  for (int i = 0; i < pop; ++i) t_pstruct[i] = t_gstruct[i];
}

// Writes the first e.size() relaxed records without a range check, so setup must have built at
// least that many members. Values go in by member index, not by rank.
void set_energies(const std::vector<double>& e) {
  for (size_t i = 0; i < e.size(); ++i) t_pstruct[i].energy = e[i];
}

// Returns the entries of list 0 in their stored order, up to the count in pso_num[0]. One
// comparison with a literal vector thus checks number, order and exact values together.
std::vector<double> kept() {
  std::vector<double> e;
  for (int k = 0; k < pso_num[0]; ++k) e.push_back(pso_struct(0, k).energy);
  return e;
}

// Ranks one generation and returns what it printed; the tests look for marker lines in that text
// to tell which stages ran. The step also names the sorted file, pso_sor_1 for step 1.
std::string run_ranking(int step) {
  CoutCapture cap;
  sortresultsadsor(step);
  return cap.text();
}

}  // namespace

TEST(AdsorptionRanking, SortsWritesAndCodesTheGeneration) {
  const double F = failure_value;
  // In each row, energies and codes are indexed by member while sorted is indexed by rank. With
  // Ialgo 2 a member that has an energy is expected at 82 and a failed one at 80; with 1 and 3 the
  // codes stay at 80.
  struct Case {
    const char* what;
    int ialgo, pop;
    std::vector<double> energies;
    std::vector<double> sorted;
    std::vector<int> codes;
  } cases[] = {
      {"all failed", 2, 3, {F, F, F}, {F, F, F}, {80, 80, 80}},
      {"ties within 1e-10", 2, 3, {-2.0, -2.0 + 5e-11, -3.0}, {-3.0, -2.0, -2.0 + 5e-11}, {82, 82, 82}},
      {"failed member renewed afresh", 2, 3, {-1.0, F, -2.0}, {-2.0, -1.0, F}, {82, 80, 82}},
      {"Ialgo 3 keeps codes and list", 3, 2, {-1.0, -2.0}, {-2.0, -1.0}, {80, 80}},
      {"Ialgo 1 keeps codes", 1, 2, {-1.0, -2.0}, {-2.0, -1.0}, {80, 80}},
      {"PopSize 1", 2, 1, {-4.0}, {-4.0}, {82}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // The reader refuses Ialgo 3 in an adsorption run; the ranking's own
    // handling of it is set in the run record after reading.
    setup(dir, "Ialgo = " + std::to_string(c.ialgo == 3 ? 1 : c.ialgo) + "\nNumberOfLbest = 2\n@Adatoms\nAl 1\n@End\n",
          c.pop);
    inputmodule::t_input_paras.ialgo = c.ialgo;
    set_energies(c.energies);
    const std::string out = run_ranking(1);
    const size_t a = out.find(" 2222\n"), b = out.find(" 111\n");
    // Both markers must be known to exist before their order is compared: a missing second one
    // would be npos, the largest size_t, and the less-than check would pass by accident.
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(b, std::string::npos);
    EXPECT_LT(a, b);
    const auto sor = file_lines(dir.path() / "results/pso_sor_1");
    ASSERT_EQ(sor.size(), c.sorted.size());
    // The numbers are compared exactly after reading them from text, so the file must carry enough
    // digits to give back the same double. The tie case depends on this, as its two values differ
    // by only 5e-11.
    for (size_t r = 0; r < sor.size(); ++r) EXPECT_EQ(std::stod(sor[r]), c.sorted[r]) << r;
    // Here i is the member index again. Fitness must match the unsorted energies, so the ranking
    // may order its output but must leave the records in place, with failed members fingerprinted
    // like the others.
    for (int i = 0; i < c.pop; ++i) {
      EXPECT_EQ(t_gstruct[i].gen_code, c.codes[i]) << i;
      EXPECT_EQ(t_pstruct[i].fitness, c.energies[i]) << i;
      EXPECT_EQ(t_pstruct[i].simf1.n2, 2) << i;  // fingerprinted
    }
    // Ialgo 1 leaves the codes alone but still writes the local-best list; of the rows here, only
    // Ialgo 3 does without both the file and its printed marker.
    const bool list = c.ialgo != 3;
    EXPECT_EQ(std::filesystem::exists(dir.path() / "results/Local_Structure_List.dat"), list);
    EXPECT_EQ(out.find(" local\n") != std::string::npos, list);
  }
}

// Members 2 and 3 both lie below the stop energy of -2.0. Member 2 is the one reported although
// member 3 is lower, and its structure number counts through the generations: (2 - 1) * 3 + 2 = 5.
TEST(AdsorptionRanking, StopEnergyEndsBeforeTheList) {
  TempDir dir;
  setup(dir, "Ialgo = 2\nstopenergy = -2.0\n@Adatoms\nAl 1\n@End\n", 3);
  set_energies({-1.0, -2.05, -3.0});
  CoutCapture cap;
  std::string said;
  try {
    sortresultsadsor(2);
    ADD_FAILURE() << "no stop";
  } catch (const base::ProgramStop& s) {
    said = s.text();
  }
  const std::string out = cap.text();
  // rfind with start position 0 can match only at the beginning, so this tests a prefix and leaves
  // the rest of the message open.
  EXPECT_EQ(said.rfind(" finish\n The search stopped in generation 2: structure 5 (member 2) ", 0), 0u) << said;
  // In a ranking that runs to its end this marker follows the sorting, so its absence shows that
  // the stop came in between. The sorted file is therefore complete, while the list is not written
  // and the codes are unchanged.
  EXPECT_EQ(out.find(" 111\n"), std::string::npos);
  EXPECT_EQ(file_lines(dir.path() / "results/res"), std::vector<std::string>{"           5"});
  EXPECT_EQ(file_lines(dir.path() / "results/pso_sor_2").size(), 3u);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "results/Local_Structure_List.dat"));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(t_gstruct[i].gen_code, gen_adsorption_random);
}

TEST(AdsorptionLocalBest, FirstGenerationSelection) {
  const double F = failure_value;
  // The rows fix which energies enter, lowest first. In the second, 1.025 is only 0.005 above the
  // kept 1.02 and gives way to 1.05. In the third, 1.004 is 0.004 above 1.0: a tolerance of 0.01
  // halved once to 0.005 still bars it, 0.0025 admits it. The list may end shorter than
  // NumberOfLbest.
  struct Case {
    const char* what;
    int lbest;
    std::vector<double> energies, list;
  } cases[] = {
      {"one entry", 1, {-3, -1, -2}, {-3}},
      {"a value within 0.01 of a kept one is skipped", 3, {1.05, 1.025, 1.02, 1.00}, {1.00, 1.02, 1.05}},
      {"halving tolerance admits closer values", 3, {1.02, 1.004, 1.0}, {1.0, 1.004, 1.02}},
      {"equal energies: one entry, never repeats", 3, {-1, -1, -1}, {-1}},
      {"failed members never enter", 4, {-1, F, -2, F}, {-2, -1}},
      {"every member failed: empty list", 3, {F, F, F}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const int pop = static_cast<int>(c.energies.size());
    setup(dir, "Ialgo = 2\nNumberOfLbest = " + std::to_string(c.lbest) + "\n@Adatoms\nAl 1\n@End\n", pop);
    set_energies(c.energies);
    const std::string out = run_ranking(1);
    // This marker belongs to merging with an earlier list, as the later-generation test shows, so
    // it must not appear in generation 1.
    EXPECT_EQ(out.find(" ddd\n"), std::string::npos);
    EXPECT_EQ(kept(), c.list);
    if (c.lbest == 1) {
      EXPECT_EQ(psomodule::lgap, 1.0);
    }
    const auto file = file_lines(dir.path() / "results/Local_Structure_List.dat");
    ASSERT_GE(file.size(), 2u);
    EXPECT_EQ(file[0], " 1");
    EXPECT_EQ(std::stoi(file[1]), static_cast<int>(c.list.size()));
    // Per entry: energy, counts, 3 lattice lines, 37 atoms, SimType, 3 fingerprint lines.
    EXPECT_EQ(file.size(), 2 + c.list.size() * 46);
    // The member that carries each kept energy is the one stored.
    for (int k = 0; k < pso_num[0]; ++k) {
      // Energy alone would not prove that the right structure was copied, so one and the same
      // member has to match in both energy and positions.
      bool found = false;
      for (int i = 0; i < pop; ++i)
        found = found || (t_pstruct[i].energy == pso_struct(0, k).energy && pso_struct(0, k).pos == t_pstruct[i].pos);
      EXPECT_TRUE(found) << k;
    }
  }
}

// After generation 1 the list is -3, -2, -1. Generation 2 offers -2.5, -3 and -0.5: the repeated
// -3 enters once, -2.5 takes second place, -2 survives although no current member has it, and -1
// drops out of the three slots.
TEST(AdsorptionLocalBest, LaterGenerationsMergeWithTheKeptEntries) {
  TempDir dir;
  setup(dir, "Ialgo = 2\nNumberOfLbest = 3\n@Adatoms\nAl 1\n@End\n", 3);
  set_energies({-1, -3, -2});
  run_ranking(1);
  ASSERT_EQ(kept(), (std::vector<double>{-3, -2, -1}));
  set_energies({-2.5, -3, -0.5});
  // Atom 36 is the adsorbate, after the 36 substrate atoms. Its unusual position marks member 0,
  // so the later check can tell that entry 1 took its geometry from this generation.
  t_pstruct[0].pos[36] = {0.123, 0.456, 0.4};
  const std::string out = run_ranking(2);
  EXPECT_NE(out.find(" ddd\n local\n"), std::string::npos);
  EXPECT_EQ(kept(), (std::vector<double>{-3, -2.5, -2}));
  EXPECT_EQ(pso_struct(0, 1).pos[36], (Vec3{0.123, 0.456, 0.4}));
  EXPECT_EQ(std::stoi(file_lines(dir.path() / "results/Local_Structure_List.dat")[1]), 3);
}

TEST(AdsorptionLocalBest, FileLayoutAndReadBack) {
  TempDir dir;
  setup(dir, "Ialgo = 2\nSimType = 1\nNumberOfLbest = 2\n@Adatoms\nAl 1\n@End\n", 2);
  // The second member is the lower one, so it becomes entry 0 and its -3.5 is the first energy in
  // the file.
  set_energies({-3.25, -3.5});
  run_ranking(1);
  // Known fingerprint values show the fixed layout; the ranking computed the rest.
  pso_struct(0, 0).simf1(0, 0, 1) = pso_struct(0, 0).simf1(0, 1, 0) = 0.123456;
  pso_struct(0, 0).simf1(10, 1, 1) = 1.0;
  // The ranking has already written the file once; saving again puts the fingerprint values set by
  // hand into it.
  adsorption::savepsodataadsor();
  const auto f = file_lines(dir.path() / "results/Local_Structure_List.dat");
  // For the first entry f[2] is the energy, f[3] the counts, f[4] to f[6] the lattice, f[7] to
  // f[43] the atoms, f[44] SimType and f[45] to f[47] the fingerprint. The second entry starts at
  // f[48].
  ASSERT_EQ(f.size(), 2u + 2u * 46u);
  EXPECT_EQ(f[0], " 1");
  EXPECT_EQ(f[1], "           2");
  EXPECT_EQ(std::stod(f[2]), -3.5);
  EXPECT_EQ(f[3], "          36           1");
  // Line j holds component j of a, b and c.
  std::istringstream lat1(f[4]);
  double ax, bx, cx;
  lat1 >> ax >> bx >> cx;
  EXPECT_EQ(ax, ai::slatmatrix[0][0]);
  EXPECT_EQ(bx, ai::slatmatrix[1][0]);
  EXPECT_EQ(cx, ai::slatmatrix[2][0]);
  EXPECT_EQ(f[44], "           1");  // SimType after the 37 atoms
  // Two species give three pairs with a <= b, one line each: f[45] is (0,0), f[46] is (0,1) and
  // f[47] is (1,1). A line holds 11 values of 8 characters, hence 88, and the last value starts at
  // column 80.
  EXPECT_EQ(f[46].substr(0, 8), " 0.12346");
  EXPECT_EQ(f[46].size(), 88u);
  EXPECT_EQ(f[47].substr(80), " 1.00000");

  // Read back into emptied lists: energies, cells and positions exactly,
  // fingerprints to five decimals and symmetric.
  const pso_struct_type first = pso_struct(0, 0), second = pso_struct(0, 1);
  for (int k = 0; k < 2; ++k) psomodule::create_psostruct(2, 37, pso_struct(0, k));
  // The count and SimType are set to values the file does not contain, so the checks after
  // readdata can pass only if it restored both.
  pso_num[0] = 0;
  inputmodule::t_input_paras.sim_type = 4;
  readdata();
  EXPECT_EQ(pso_num[0], 2);
  EXPECT_EQ(inputmodule::t_input_paras.sim_type, 1);
  for (const auto& [got, want] : {std::pair{pso_struct(0, 0), first}, std::pair{pso_struct(0, 1), second}}) {
    EXPECT_EQ(got.energy, want.energy);
    EXPECT_EQ(got.lat_matrix, want.lat_matrix);
    EXPECT_EQ(got.pos, want.pos);
    EXPECT_EQ(got.type_num, (std::vector<int>{36, 1}));
    // The file stores each pair once with the smaller index first, so the wanted value is looked
    // up as (min, max) for both orders. The tolerance of 5e-6 is half a unit in the fifth decimal.
    for (int l = 0; l < 11; ++l)
      for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b) EXPECT_NEAR(got.simf1(l, a, b), want.simf1(l, std::min(a, b), std::max(a, b)), 5e-6);
  }
  // The rounded 0.12346 comes back, not the 0.123456 that was in memory, and also under the
  // swapped indices.
  EXPECT_NEAR(pso_struct(0, 0).simf1(0, 1, 0), 0.12346, 1e-12);

  // A file cut short stops the run naming it; the lists stay as they were.
  auto text = f;
  // Thirty lines end among the atoms of the first entry, while the header still announces two
  // entries.
  text.resize(30);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before readdata opens it.
  std::ofstream((dir.path() / "results/Local_Structure_List.dat").string()) << [&] {
    std::string s;
    for (const auto& l : text) s += l + "\n";
    return s;
  }();
  CoutCapture cap;
  try {
    readdata();
    ADD_FAILURE() << "no stop";
  } catch (const base::ProgramStop& s) {
    EXPECT_EQ(s.status(), 1);
    EXPECT_NE(s.text().find("'results/Local_Structure_List.dat'"), std::string::npos) << s.text();
  }
  EXPECT_EQ(pso_num[0], 2);
}

TEST(AdsorptionInput, NumberOfFormulaMustBeOneOne) {
  TempDir dir;
  const auto o = read_adsorption(dir, ads_test::input_dat("NumberOfFormula = 1 2\nNumberOfTypeAtom = 1\n@Adatoms\nAl 1\n@End\n"),
                                 {{"SUB.dat", kCu100}});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.stop_text.find("ERROR: 'NumberOfFormula' must be 1 1 in an adsorption run"), std::string::npos)
      << o.stop_text;
}

namespace {

// Member 0 with its adsorbate reference points (x, y) at old, relaxed at opt,
// the single kept entry at best, the stored velocity v (entry k: adsorbate k).
void place(const std::vector<Vec3>& old, const std::vector<Vec3>& opt, const std::vector<Vec3>& best,
           const std::vector<Vec3>& v) {
  // The move reads three places: the trial structure in t_gstruct, its relaxed form in t_pstruct
  // and the local best in list 0. Positions go in by atom index through ad_tauindex, velocities by
  // adsorbate number.
  struct_type& g = t_gstruct[0];
  struct_type& r = t_pstruct[0];
  r.fitness = r.energy = -3.0;
  const int nad = static_cast<int>(old.size());
  // Clearing the whole array first leaves the entries past the adsorbates at zero, which a test of
  // the move later expects in the new velocities too.
  std::fill(g.v.begin(), g.v.end(), Vec3{});
  for (int k = 0; k < nad; ++k) {
    const int a = ai::ad_tauindex(0, k);
    g.pos[a] = old[k];
    r.pos[a] = opt[k];
    pso_struct(0, 0).pos[a] = best[k];
    g.v[k] = v[k];
  }
  // setup allows two list entries by default. Setting the count to 1 leaves entry 0 as the only
  // best structure the move can follow.
  pso_num[0] = 1;
}

struct Moved {
  bool ok = false;
  std::vector<Vec3> pos, vel;
  base::Mat3 lat{};
};

// ok starts false and the vectors start empty, so a move that gives up can be checked for having
// written nothing. The default step 10 matches the weight(10) used in the expected values.
Moved move(int step = 10) {
  Moved m;
  CoutCapture cap;
  adsorption::lpso_adsor(step, 0, t_gstruct[0].natom, m.lat, m.pos, m.vel, m.ok);
  return m;
}

// Turns the fractional height 0.32075 into a length with a cell height of 20, adds 2.2 and turns
// it back: (6.415 + 2.2) / 20 = 0.43075.
double z_above_top() { return (0.32075 * 20.0 + 2.2) / 20.0; }

}  // namespace

TEST(AdsorbateSwarmMove, StepsLimitsWrapsAndKeepsTheSubstrate) {
  TempDir dir;
  setup(dir, "Ialgo = 2\nNumberOfTypeAtom = 1\n@Adatoms\nAl 2\n@End\n", 1,
        "NumberOfSpecies = 2\nNameOfAtoms = Cu Al\nNumberOfAtoms = 36 2\n");
  const double z = z_above_top();
  const double w = weight(10);
  const double L = 0.10000000149011612;  // the step limit, single-precision 0.1
  // Substrate of the trial structure disturbed: the move restores it from the input.
  t_gstruct[0].pos[5] = {0.9, 0.9, 0.9};
  // weight(10) is about 0.895, so in the second row the largest step on axis 1 would be 0.4475 and
  // is cut to L, and the 0.25 beside it becomes L / 2. On axis 2 the largest is 0.04475, below the
  // limit. The third row divides by w so that the steps come out as exactly 0.07 and -0.05.
  struct Case {
    const char* what;
    std::vector<Vec3> old, v, expect;
  } cases[] = {
      {"zero velocity: no move", {{1 / 6., 1 / 6., z}, {4 / 6., 4 / 6., z}}, {{}, {}},
       {{1 / 6., 1 / 6., z}, {4 / 6., 4 / 6., z}}},
      // Axis 1: largest step 0.5 w, scaled to the limit; the other keeps its ratio.
      // Axis 2: largest 0.05 w stays.
      {"per-axis step limit", {{1 / 6., 1 / 6., z}, {4 / 6., 4 / 6., z}}, {{0.5, 0.05, 0}, {0.25, -0.02, 0}},
       {{1 / 6. + L, 1 / 6. + 0.05 * w, z}, {4 / 6. + L / 2, 4 / 6. - 0.02 * w, z}}},
      {"1.02 becomes 0.02, -0.03 becomes 0.97", {{0.95, 0.3, z}, {0.5, 0.02, z}},
       {{0.07 / w, 0, 0}, {0, -0.05 / w, 0}}, {{0.02, 0.3, z}, {0.5, 0.97, z}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // With old, relaxed and best positions equal, both pulls are zero and only the weighted
    // velocity is left. The result then does not depend on random factors.
    place(c.old, c.old, c.old, c.v);
    const Moved m = move();
    ASSERT_TRUE(m.ok);
    EXPECT_EQ(m.lat, ai::slatmatrix);
    ASSERT_EQ(m.pos.size(), 38u);
    for (int a = 0; a < 36; ++a) EXPECT_EQ(m.pos[a], ai::sub_pos[a]) << a;
    for (int k = 0; k < 2; ++k) {
      const Vec3& s = m.pos[ai::ad_tauindex(0, k)];
      for (int d = 0; d < 3; ++d) EXPECT_NEAR(s[d], c.expect[k][d], 1e-12) << k << " " << d;
      EXPECT_EQ(s[2], c.old[k][2]);  // heights never move
      // The step taken is the new velocity, height component 0.
      for (int d = 0; d < 2; ++d) {
        double step = c.expect[k][d] - c.old[k][d];
        // Undoes the wrap into the cell: for 0.95 moving to 0.02 the difference of -0.93 becomes
        // 0.07, the step really taken.
        step -= std::round(step);
        EXPECT_NEAR(m.vel[k][d], step, 1e-12);
      }
      EXPECT_EQ(m.vel[k][2], 0.0);
      // The accepted structure keeps the distances (independent brute-force images).
      for (int a = 0; a < 36; ++a)
        EXPECT_GE(testing_support::min_image_distance(m.lat, s, m.pos[a], false), ai::sub_lenth(0, 0) - 1e-12);
    }
    EXPECT_GE(testing_support::min_image_distance(m.lat, m.pos[36], m.pos[37], false), ai::ad_lenth(0, 0));
    for (int a = 2; a < static_cast<int>(m.vel.size()); ++a) EXPECT_EQ(m.vel[a], Vec3{});
  }
}

// From 0.95 to 0.05 the plain difference is -0.9, but the nearest image lies 0.1 ahead, so the
// pull must be forward. The velocity starts at zero, so the pulls are the only source of motion.
TEST(AdsorbateSwarmMove, PullsAcrossTheCellEdgeTheShortWay) {
  TempDir dir;
  setup(dir, "Ialgo = 2\nNumberOfTypeAtom = 1\n@Adatoms\nAl 1\n@End\n", 1);
  const double z = z_above_top();
  for (int seed = 1; seed <= 20; ++seed) {
    // The strength of the pulls is random. A fixed seed per round makes a failure repeatable, and
    // twenty rounds try different strengths.
    base::seed_random(seed);
    place({{0.95, 0.5, z}}, {{0.05, 0.5, z}}, {{0.05, 0.5, z}}, {{}});
    const Moved m = move();
    ASSERT_TRUE(m.ok);
    const double x = m.pos[36][0];
    // Forward across the edge: into [0.95, 1) or [0, 0.05], never back into the cell.
    EXPECT_TRUE(x >= 0.95 || x <= 0.05 + 1e-8) << x;
    EXPECT_GE(m.vel[0][0], 0.0);
    // The limit is slightly above 0.1, so a full step from 0.95 ends at 0.0500000015; the 1e-8 of
    // slack in the position check covers that.
    EXPECT_LE(m.vel[0][0], 0.10000000149011612 + 1e-12);
  }
}

namespace {

// Hollow points for Al (type 1) and top points for O (type 2) of the 1x1 cell;
// with one type only the hollows.
void setup_points(TempDir& dir, const std::string& keys, const std::string& adatoms, int n_al, int n_o) {
  // The points block gives the number of points per adsorbate type and then their coordinates in
  // the 1x1 cell. In the 3x3 slab the hollow at 0.5 turns up at 1/6, 1/2 and 5/6, and the top
  // point at 0, 1/3 and 2/3.
  const bool two = n_o > 0;
  const std::string sub = std::string(kCu100) + (two ? "points\n1 1\n0.5 0.5 0.5\n0.0 0.0 0.5\n" : "points\n1\n0.5 0.5 0.5\n");
  const std::string comp = two ? "NumberOfSpecies = 3\nNameOfAtoms = Cu Al O\nNumberOfAtoms = 36 " + std::to_string(n_al) +
                                     " " + std::to_string(n_o) + "\n"
                               : "NumberOfSpecies = 2\nNameOfAtoms = Cu Al\nNumberOfAtoms = 36 " + std::to_string(n_al) + "\n";
  setup(dir,
        "Ialgo = 2\nAdsorptionStyle = 2\nNumberOfTypeAtom = " + std::string(two ? "2" : "1") + "\n@Adatoms\n" +
            adatoms + "@End\n" + keys,
        1, comp, sub);
}

// Finds the index of the point of this type at (x, y), or -1 if there is none. Types count from 0
// here, so Al is 0.
int point_at(double x, double y, int type) {
  for (size_t j = 0; j < ai::adpointpos.size(); ++j)
    if (ai::point_id[j] == type && std::fabs(ai::adpointpos[j][0] - x) < 1e-9 && std::fabs(ai::adpointpos[j][1] - y) < 1e-9)
      return static_cast<int>(j);
  return -1;
}

}  // namespace

TEST(AdsorbateSwarmMove, SnapsToFreePointsInStyleTwo) {
  const double z = 0.4;
  // In the third row 0.18 and 1/6 share the hollow at 1/6 as nearest point. The second adsorbate
  // is not sent on to another free point; the whole move fails. Rows with ok false need no
  // expected positions.
  struct Case {
    const char* what;
    std::string adatoms, keys;
    int n_al, n_o;
    std::vector<Vec3> old;
    bool ok;
    std::vector<Vec3> expect;  // (x, y) of the chosen points, z the height
  } cases[] = {
      {"nearest point, height kept", "Al 1\n", "", 1, 0, {{0.2, 0.15, z}}, true, {{1 / 6., 1 / 6., z}}},
      {"FixSiteC takes the point's height", "Al 1\n", "FixSiteC = T\n", 1, 0, {{0.2, 0.15, z}}, true,
       {{1 / 6., 1 / 6., 0.5}}},
      {"two adsorbates on one nearest point: no move", "Al 2\n", "", 2, 0,
       {{1 / 6., 1 / 6., z}, {0.18, 0.18, z}}, false, {}},
      {"other type blocked closer than its distance", "Al 1\nO 1\n",
       "@DistanceOfAdatom\n2.0 2.0 2.0\n2.0 2.0 2.0\n2.0 2.0 2.0\n@End\n", 1, 1,
       {{1 / 6., 1 / 6., z}, {1 / 3., 1 / 3., z}}, false, {}},
      {"other type beyond its distance is free", "Al 1\nO 1\n", "", 1, 1,
       {{1 / 6., 1 / 6., z}, {1 / 3., 1 / 3., z}}, true, {{1 / 6., 1 / 6., z}, {1 / 3., 1 / 3., z}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    setup_points(dir, c.keys, c.adatoms, c.n_al, c.n_o);
    // Equal positions and zero velocities take the swarm step out of the test, leaving just the
    // choice of points.
    place(c.old, c.old, c.old, std::vector<Vec3>(c.old.size()));
    const std::vector<Vec3> before = t_gstruct[0].pos;
    Moved m = move();
    // The table of occupied points must be empty again after success and failure alike, as this
    // check comes before the outcome is looked at.
    EXPECT_TRUE(ai::pointstate.empty());
    ASSERT_EQ(m.ok, c.ok);
    if (!c.ok) {
      EXPECT_TRUE(m.pos.empty());  // nothing written
      continue;
    }
    for (size_t k = 0; k < c.expect.size(); ++k) {
      const Vec3& s = m.pos[ai::ad_tauindex(0, static_cast<int>(k))];
      for (int d = 0; d < 3; ++d) EXPECT_NEAR(s[d], c.expect[k][d], 1e-9) << k;
    }
  }
}

TEST(AdsorbateSwarmMove, EquallyNearPointsGoToTheHigherIndex) {
  // Two points a quarter cell either side of the adsorbate: an exact tie.
  TempDir dir;
  // The 1x1 cell keeps the points at 0.25 and 0.75, which binary numbers hold exactly, so both are
  // exactly 0.25 from the adsorbate. It also has just four substrate atoms, which makes the
  // adsorbate atom 4.
  setup(dir, "Ialgo = 2\nAdsorptionStyle = 2\nNumberOfTypeAtom = 1\n@Adatoms\nAl 1\n@End\n", 1,
        "NumberOfSpecies = 2\nNameOfAtoms = Cu Al\nNumberOfAtoms = 4 1\n",
        std::string(kCu100) + "points\n2\n0.25 0.5 0.5\n0.75 0.5 0.5\n", "1 0\n0 1\n");
  place({{0.5, 0.5, 0.4}}, {{0.5, 0.5, 0.4}}, {{0.5, 0.5, 0.4}}, {{}});
  const Moved m = move();
  ASSERT_TRUE(m.ok);
  EXPECT_EQ(m.pos[4][0], 0.75);
  EXPECT_EQ(m.pos[4][1], 0.5);
}

TEST(AdsorbateSwarmMove, DispatcherRenewsAMemberWhoseMoveGivesUp) {
  TempDir dir;
  setup_points(dir, "", "Al 2\n", 2, 0);
  // Both adsorbates have the same nearest hollow, and with no velocity and no pull each new try
  // starts from the same positions, so repeating the move cannot help.
  place({{1 / 6., 1 / 6., 0.4}, {0.18, 0.18, 0.4}}, {{1 / 6., 1 / 6., 0.4}, {0.18, 0.18, 0.4}},
        {{1 / 6., 1 / 6., 0.4}, {0.18, 0.18, 0.4}}, {{}, {}});
  t_gstruct[0].gen_code = gen_adsorption_pso;
  {
    CoutCapture cap;
    structevolution(2);
  }
  // The move can never pass; after its bounded series a fresh structure.
  EXPECT_EQ(t_gstruct[0].gen_code, gen_adsorption_random);
  const auto& g = t_gstruct[0];
  const Vec3 a = g.pos[36], b = g.pos[37];
  // Two positions off the point list would both give -1 and fail here, so the check asks for
  // different points and for at least one real one.
  EXPECT_NE(point_at(a[0], a[1], 0), point_at(b[0], b[1], 0));
}

TEST(AdsorbateSwarmMove, WeightFallsOverAThousandSteps) {
  EXPECT_DOUBLE_EQ(weight(0), 0.8999999761581421);
  EXPECT_NEAR(weight(1000), 0.4, 1e-7);
  // The fall does not level off at step 1000: the same straight line would give about 0.15 at step
  // 1500.
  EXPECT_LT(weight(1500), 0.4);
  // The start value is 0.9 in single precision and the slope is that minus single-precision 0.4,
  // which is why step 1000 is compared with a tolerance of 1e-7.
  EXPECT_DOUBLE_EQ(weight(10), 0.8999999761581421 - 10 * 0.4999999701976776 / 1000);
}
