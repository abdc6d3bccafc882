// Path scoring: barriers with failures, NaN and paths without images, the
// best mappings, the threshold, TS.dat read by Python and the force file.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "relax/relax_support.h"
#include "support/run_program.h"
#include "support/tempdir.h"
#include "transition/ts_fixture.h"

using namespace transtatemodule;
using testing_support::TempDir;

namespace {

// Energies of every structure, path after path.
void set_pstruct_energies(const std::vector<double>& e) {
  for (size_t j = 0; j < e.size(); ++j) structmodule::t_pstruct[j].energy = e[j];
}

}  // namespace

TEST(PathScoring, BarrierTable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double F = 610612509.0;
  const struct {
    int L;
    std::vector<double> energies;  // one path
    double barrier;
    bool no_rise;  // every image came back, none above both end states by more than the tolerance
  } cases[] = {
      {5, {-10.2, -10.0, -8.5, -9.0, -10.1}, -8.5, false},
      {5, {-8.0, -10.0, -8.5, -9.0, -10.1}, F, true},     // an end state above every image
      {5, {-10.2, -10.0, -8.5, -9.0, -8.5}, F, true},     // level with an end state: no barrier
      {5, {-10.2, -10.0, -8.5001, -9.0, -8.5}, F, true},  // below it within the tolerance (1e-4)
      {5, {-10.2, -10.0, -8.4998, -9.0, -8.5}, -8.4998, false},  // above it by more
      // A one-image NEB whose image relaxed into a third minimum 5 micro-eV
      // above both end states: a minimum, not a barrier of 5 micro-eV.
      {3, {-100.0, -99.999995, -100.0}, F, true},
      {3, {-100.0, -99.16, -100.0}, -99.16, false},
      {5, {-10.2, -10.0, F, -9.0, -10.1}, F, false},    // a failed image
      {5, {-10.2, -10.0, nan, -9.0, -10.1}, F, false},  // a NaN image is a failed one
      {5, {nan, -10.0, -8.5, -9.0, -10.1}, F, false},   // and so is a NaN end state
      {2, {-10.2, -10.1}, F, false},                    // no images
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::filesystem::create_directory("results");
    ts_test::set_run({1}, c.L, 1);
    set_pstruct_energies(c.energies);
    transtatescorefun(2);
    EXPECT_EQ(energy_c[0], c.barrier) << c.energies[0] << " " << c.energies[1] << " " << c.energies[c.L - 1];
    EXPECT_EQ(path_no_rise[0], c.no_rise) << c.energies[0] << " " << c.energies[1] << " " << c.energies[c.L - 1];
    EXPECT_EQ(energy_ratio, c.barrier);  // P = 1: the threshold position is clamped to 1
  }
}

// A path that gave no barrier never becomes the best of the run or of its slot.
TEST(PathScoring, APathWithoutRiseNeverRanksAsTheBest) {
  TempDir dir;
  std::filesystem::create_directory("results");
  ts_test::set_run({1}, 3, 2);
  energy_tolerance = 1e-3;  // as EDIFF = 1E-3 sets it
  set_pstruct_energies({-100.0, -99.9995, -100.0, -100.0, -99.16, -100.0});
  transtatescorefun(2);
  EXPECT_EQ(energy_c[0], 610612509.0);
  EXPECT_EQ(loc_min, 2);
  EXPECT_EQ(energy_min_save, -99.16);
  EXPECT_EQ(energy_si[0], 610612509.0);
}

TEST(PathScoring, BestsThresholdAndRecords) {
  relax_test::use_system_python();
  TempDir dir;
  std::filesystem::create_directory("results");
  const int P = 10, L = 3;
  ts_test::set_run({2}, L, P);
  const double barriers[P] = {-5, -7, -3, -7, -1, -2, -6, -4, -8.5, -9};
  std::vector<double> e;
  for (int v = 0; v < P; ++v) e.insert(e.end(), {-20.0, barriers[v], -20.0});
  set_pstruct_energies(e);
  for (int v = 0; v < P; ++v) {
    dist_atom(v, 0, 0) = v % 2;
    dist_atom(v, 0, 1) = 1 - v % 2;
  }
  force_scf2(1, 0) = {3, 4, 0};
  force_scf2(1, 1) = {0, 0, 1};
  transtatescorefun(2);
  for (int v = 0; v < P; ++v) EXPECT_EQ(energy_c[v], barriers[v]);  // path order kept
  EXPECT_EQ(loc_min, 10);
  EXPECT_TRUE(flag_min);
  EXPECT_EQ(energy_min_save, -9);
  EXPECT_EQ(energy_ratio, -5);  // the 6th lowest of ten with PsoRatio 0.6
  EXPECT_EQ(distatom_s(0, 0), 1);

  // Second pass: a tie with the run's best sets the flag, a path that only
  // equals its own best keeps its old mapping, one that improves takes the new.
  for (int v = 0; v < P; ++v) {
    dist_atom(v, 0, 0) = 1 - v % 2;
    dist_atom(v, 0, 1) = v % 2;
  }
  e[3 * 0 + 1] = -9;    // path 1 ties the run's best (and improves its own)
  e[3 * 2 + 1] = -3;    // path 3 equals its own best
  e[3 * 9 + 1] = -0.5;  // path 10 gets worse
  set_pstruct_energies(e);
  transtatescorefun(3);
  EXPECT_EQ(loc_min, 1);
  EXPECT_TRUE(flag_min);
  EXPECT_EQ(distatom_s(0, 0), 1);
  EXPECT_EQ(energy_si[0], -9);
  EXPECT_EQ(distatom_ss(0, 0, 0), 1);  // improved: the new mapping
  EXPECT_EQ(distatom_ss(2, 0, 0), 0);  // equal: the old one
  EXPECT_EQ(energy_si[9], -9);

  const auto o = testing_support::run_command("cd " + testing_support::sh_quote(dir.path().string()) + R"PY( && python3 -c '
import re
t = open("results/TS.dat").read()
print(re.findall(r"NTranState = (\d+)", t)[::5])
print([float(x) for x in re.findall(r"Potential Barrier=\s*(\S+)", t)][:3])
print([float(x) for x in re.findall(r"nebenergy\s*(\S+)", t)])
print(re.findall(r"Ele_num=\s*(\d+)", t)[:1], t.count("structure_3 ="), t.count("Atomic Positions"))
g = [l.split() for l in open("results/g_1")]
print(len(g), g[1])
')PY");
  EXPECT_EQ(o.out,
            "['1', '6', '11', '16']\n[-5.0, -7.0, -3.0]\n[-9.0, -9.0]\n['2'] 20 60\n"
            "30 ['2', '3.0000000000000000']\n");
}
