// Whole cluster searches of veltris.x with real LAMMPS (Lennard-Jones clusters)
// and the input errors of a cluster search.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/run_program.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;
using testing_support::run_veltris;
using testing_support::TempDir;

namespace {

const std::string kLj13Example = std::string(VELTRIS_SOURCE_DIR) + "/examples/LJ13_lammps";

// An unreadable example yields an empty string rather than an error. The caller appends a setting
// straight to this text, so the example must end with a line break.
std::string example_input() {
  std::ifstream in(kLj13Example + "/input.dat");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Volume grows with the atom count at 1.3 per atom, so 13 atoms give 16.9. The text in extra goes
// last and is joined as it stands, so each setting in it needs its own line end.
std::string lj_input(int natom, int pop, int steps, const std::string& extra = "") {
  return "SystemName = LJ\nNumberOfSpecies = 1\nNameOfAtoms = Ar\nNumberOfAtoms = " + std::to_string(natom) +
         "\nNumberOfFormula = 1 1\nVolume = " + std::to_string(1.3 * natom) +
         "\n@DistanceOfIon\n0.8\nCluster = T\nIalgo = 2\nPopSize = " + std::to_string(pop) +
         "\nMaxStep = " + std::to_string(steps) + "\nICode = 9\nCommand = lmp -in lammps.in -screen none\n" + extra;
}

// copy_file throws if the target already exists, so call this once for each fresh directory.
void copy_lammps_in(const TempDir& d) { fs::copy_file(kLj13Example + "/lammps.in", d.path() / "lammps.in"); }

// The lowest energy per atom of every ranked generation.
double best_energy(const TempDir& d) {
  double best = INFINITY;
  // Counts up from 1 and stops at the first number without a file, so generations after a gap
  // would not be seen.
  for (int n = 1; fs::exists(d.path() / ("results/pso_sor_" + std::to_string(n))); ++n) {
    std::istringstream in(d.read("results/pso_sor_" + std::to_string(n)));
    double e = 0;
    // Only the first number of a file is read, which relies on the ranking putting the lowest
    // energy first. An empty file is passed over, and with no files at all the result stays
    // infinite, which fails the callers' EXPECT_NEAR.
    if (in >> e) best = std::min(best, e);
  }
  return best;
}

}  // namespace

TEST(ClusterSearch, LJ13ReachesTheIcosahedron) {
  ASSERT_EQ(std::system("command -v lmp >/dev/null"), 0) << "LAMMPS (lmp) is not installed";
  TempDir d;
  copy_lammps_in(d);
  // The bundled example; the run stops as soon as a member reaches the icosahedron.
  d.write("input.dat", example_input() + "stopenergy = -3.5097\n");
  const auto r = testing_support::run_veltris_seeded(d.path(), 1);
  ASSERT_EQ(r.status, 0) << r.out;
  // The ranked energies are per atom, so the cluster's total is divided by 13.
  EXPECT_NEAR(best_energy(d), -44.326801 / 13, 1e-5);
}

TEST(ClusterSearch, PickUpReadsTheClusterListBack) {
  ASSERT_EQ(std::system("command -v lmp >/dev/null"), 0) << "LAMMPS (lmp) is not installed";
  TempDir d;
  copy_lammps_in(d);
  d.write("input.dat", lj_input(7, 3, 3, "NumberOfLbest = 2\n"));
  auto r = testing_support::run_veltris_seeded(d.path(), 1);
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string list = d.read("results/Local_Structure_List.dat");
  std::istringstream first(list);
  // Starting from zero makes an empty list fail the check below.
  int count = 0;
  first >> count;
  ASSERT_GE(count, 1);
  // Resumed at generation 3 with a longer list asked for: the file's list holds.
  d.write("input.dat", lj_input(7, 3, 4, "NumberOfLbest = 4\nPickUp = T\nPickStep = 3\n"));
  r = testing_support::run_veltris_seeded(d.path(), 1);
  ASSERT_EQ(r.status, 0) << r.out;
  // Shows that the resumed run went on to step 4; without it, an unchanged list could just mean
  // that nothing ran.
  EXPECT_TRUE(fs::exists(d.path() / "results/pso_opt_4"));
  EXPECT_EQ(d.read("results/Local_Structure_List.dat"), list);
}

// A single atom has no pair to interact with, so its Lennard-Jones energy is zero.
TEST(ClusterSearch, OneAtomClusterRunsToTheEnd) {
  ASSERT_EQ(std::system("command -v lmp >/dev/null"), 0) << "LAMMPS (lmp) is not installed";
  TempDir d;
  copy_lammps_in(d);
  d.write("input.dat", lj_input(1, 2, 2, "NumberOfLbest = 2\n"));
  const auto r = run_veltris(d.path());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NEAR(best_energy(d), 0.0, 1e-9);
}

TEST(ClusterSearch, BadClusterInputStopsWithAFramedError) {
  struct Row {
    std::string extra, expect;
  };
  // The expected texts show the group name padded to three characters: S4 is followed by two
  // spaces, c2v by one.
  for (const Row& row : {Row{"PointGroup = S4\n", " S4  is not implemented"},
                         Row{"PointGroup = c2v\n", " c2v is not implemented"},
                         Row{"Vacancy = 10 0 10\n", "'Vacancy'"}}) {
    SCOPED_TRACE(row.extra);
    TempDir d;
    d.write("input.dat", lj_input(13, 4, 2, row.extra));
    const auto r = run_veltris(d.path());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("+-----"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(row.expect), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(d.path() / "results/pso_ini_1"));
  }
  // A group of the table is accepted.
  TempDir d;
  // No lammps.in is copied here, so the exit status goes unchecked and only the absence of the
  // refusal counts.
  d.write("input.dat", lj_input(13, 4, 1, "PointGroup = Ih\n"));
  const auto r = run_veltris(d.path());
  EXPECT_EQ(r.out.find("is not implemented"), std::string::npos) << r.out;
}
