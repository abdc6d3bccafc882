// A cluster search with the real cp2k: Lennard-Jones argon trimers relaxed by
// FIST, recorded per atom and read back as boxed clusters.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;
using testing_support::run_veltris;
using testing_support::sh_quote;
using testing_support::TempDir;

namespace {

using Atoms = std::vector<std::array<double, 3>>;

// The blocks of a CP2K result file: the energy per atom, then the &CELL
// block (its ABC line) and the &COORD block in fractions of it.
struct Block {
  double energy;
  Atoms atoms;  // Cartesian, in A
};

std::vector<Block> blocks_of(const std::string& text, size_t natom) {
  std::istringstream opt(text);
  std::vector<Block> out;
  std::string line;
  while (std::getline(opt, line) && !line.empty()) {
    Block b{std::stod(line), Atoms(natom)};
    std::getline(opt, line);  // &CELL
    std::getline(opt, line);
    std::istringstream abc(line.substr(line.find("ABC") + 3));
    double edge[3];
    abc >> edge[0] >> edge[1] >> edge[2];
    for (int k = 0; k < 3; ++k) std::getline(opt, line);  // &END CELL, &COORD, SCALED
    for (auto& a : b.atoms) {
      std::getline(opt, line);
      std::istringstream f(line.substr(2));
      f >> a[0] >> a[1] >> a[2];
      for (int c = 0; c < 3; ++c) a[c] *= edge[c];
    }
    out.push_back(b);
  }
  return out;
}

// Oracle: the shifted Lennard-Jones energy (sigma 3.4 A, epsilon 0.0104 eV,
// zero at the 8 A cut-off) of the cluster alone, per atom; and its shortest pair.
double isolated_lj_per_atom(const Atoms& x, double* shortest = nullptr) {
  auto lj = [](double r) {
    const double s6 = std::pow(3.4 / r, 6);
    return 4 * 0.0104 * (s6 * s6 - s6);
  };
  double e = 0, closest = INFINITY;
  for (size_t a = 0; a < x.size(); ++a)
    for (size_t b = a + 1; b < x.size(); ++b) {
      const double r = std::hypot(x[a][0] - x[b][0], x[a][1] - x[b][1], x[a][2] - x[b][2]);
      closest = std::min(closest, r);
      if (r < 8.0) e += lj(r) - lj(8.0);
    }
  if (shortest) *shortest = closest;
  return e / static_cast<double>(x.size());
}

// README's CP2K cluster recipe, the Command line that runs the check after
// cp2k, as a user copies it.
std::string readme_cp2k_recipe() {
  std::ifstream in(std::string(VELTRIS_SOURCE_DIR) + "/README.md");
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find("Command = OMP_NUM_THREADS=1 cp2k ");
    if (at != std::string::npos && line.find("isolated.py") != std::string::npos) return line.substr(at) + "\n";
  }
  ADD_FAILURE() << "README.md holds no CP2K Command with isolated.py";
  return "Command = false\n";
}

// An Ar6 search in one or two stages with README's recipe, the check copied
// in beside the templates.
void write_ar6_search(const TempDir& d, int stages, const std::string& vacancy) {
  const std::string fixtures = std::string(VELTRIS_SOURCE_DIR) + "/tests/fixtures/relax/cp2k/";
  for (int k = 1; k <= stages; ++k)
    fs::copy_file(fixtures + "lj_ar.inp", d.path() / ("cp2k.inp_" + std::to_string(k)));
  fs::copy_file(fixtures + "isolated.py", d.path() / "isolated.py");
  d.write("input.dat",
          "SystemName = Ar6\nNumberOfSpecies = 1\nNameOfAtoms = Ar\nNumberOfAtoms = 6\nNumberOfFormula = 1 1\n"
          "Volume = 100\n@DistanceOfIon\n3.0\nCluster = T\nIalgo = 2\nPopSize = 4\nNumberOfLbest = 2\nMaxStep = 1\n"
          "ICode = 6\nNumberOfLocalOptim = " +
              std::to_string(stages) + "\n" + vacancy + readme_cp2k_recipe());
}

}  // namespace

TEST(Cp2kClusterSearch, RecordsAreTheLennardJonesEnergyOfTheRelaxedClusters) {
  ASSERT_EQ(std::system("command -v cp2k >/dev/null"), 0) << "cp2k is not installed";
  TempDir d;
  fs::copy_file(std::string(VELTRIS_SOURCE_DIR) + "/tests/fixtures/relax/cp2k/lj_ar.inp", d.path() / "cp2k.inp_1");
  // Margins of 20 A keep every periodic image beyond the 8 A cut-off even
  // when a squeezed starting cluster opens up.
  d.write("input.dat",
          "SystemName = Ar3\nNumberOfSpecies = 1\nNameOfAtoms = Ar\nNumberOfAtoms = 3\nNumberOfFormula = 1 1\n"
          "Volume = 60\n@DistanceOfIon\n3.0\nCluster = T\nVacancy = 20 20 20\nIalgo = 2\nPopSize = 2\n"
          "NumberOfLbest = 2\nMaxStep = 1\nICode = 6\nNumberOfLocalOptim = 1\n"
          "Command = OMP_NUM_THREADS=1 cp2k -i cp2k.inp -o out.cp2k\n");
  const auto r = testing_support::run_veltris_seeded(d.path(), 1);
  ASSERT_EQ(r.status, 0) << r.out;
  const auto blocks = blocks_of(d.read("results/pso_opt_1"), 3);
  for (size_t k = 0; k < blocks.size(); ++k) {
    double shortest = 0;
    // The block holds the energy per atom, as the ranking files do.
    EXPECT_NEAR(blocks[k].energy, isolated_lj_per_atom(blocks[k].atoms, &shortest), 1e-5) << "block " << k + 1;
    EXPECT_LT(blocks[k].energy, 0.0);
    // A relaxed trimer is a triangle or a chain, both with bonds near the pair minimum.
    EXPECT_NEAR(shortest, std::pow(2.0, 1.0 / 6) * 3.4, 0.02);
  }
  EXPECT_EQ(blocks.size(), 2u);
  EXPECT_NE(d.read("results/pso_sor_1").find("E-02"), std::string::npos);
}

// The README's CP2K recipe on a cluster that spreads: six argon atoms drawn
// into a small sphere open up while they relax, in the box of the default
// Vacancy (10 A of vacuum against an 8 A cut-off), in two stages. Every
// recorded energy per atom is the Lennard-Jones sum of the recorded structure
// alone, with no periodic image: a member that relaxed until it felt its
// images was recorded up to 0.08 meV/atom below the isolated octahedron.
TEST(Cp2kClusterSearch, ASpreadingClusterIsRecordedWithItsIsolatedEnergy) {
  ASSERT_EQ(std::system("command -v cp2k >/dev/null"), 0) << "cp2k is not installed";
  TempDir d;
  write_ar6_search(d, 2, "");
  // Seeded: how many clusters keep their record rests on the draws.
  const auto r = testing_support::run_veltris_seeded(d.path(), 1);
  ASSERT_EQ(r.status, 0) << r.out;
  const auto blocks = blocks_of(d.read("results/pso_opt_1"), 6);
  int recorded = 0;
  for (size_t k = 0; k < blocks.size(); ++k) {
    if (blocks[k].energy == 610612509.0) continue;
    ++recorded;
    EXPECT_NEAR(blocks[k].energy, isolated_lj_per_atom(blocks[k].atoms), 1e-5) << "block " << k + 1;
  }
  EXPECT_EQ(blocks.size(), 4u);
  // The second stage starts in a fresh box; nearly every member keeps its record.
  EXPECT_GE(recorded, 2) << r.out;
}

namespace {

const std::string kRefused = "the check after stage 1 refused its result: out.cp2k.refused says: the relaxed cluster "
                             "came within ";
const std::string kReasonEnd = "of the isolated cluster (CP2K's listing is kept as out.cp2k.images); give a larger "
                               "Vacancy; it counts as a failed run";

// The python3 first on PATH for README's check, and what the search gives.
struct CheckRow {
  const char* label;
  const char* python3;  // the shim first on PATH
  const char* vacancy;
  std::string failure;  // what the NOTICE of each failed member says
  int least_recorded, least_failed, status;
};

void PrintTo(const CheckRow& c, std::ostream* os) { *os << c.label; }

const CheckRow kCheckRows[] = {
    // -S: no site folders, so none of the numpy installed there.
    {"PythonWithoutNumpy", "exec /usr/bin/python3 -S \"$@\"\n", "", kRefused, 2, 1, 0},
    {"PythonWithoutNumpyVacancy4", "exec /usr/bin/python3 -S \"$@\"\n", "Vacancy = 4 4 4\n", kRefused, 0, 4, 1},
    {"PythonThatCannotRun", "echo 'python3: broken interpreter' >&2\nexit 3\n", "",
     "out.cp2k is missing after stage 1: the run ended with exit status 3 without writing it; the code's listing "
     "stands as out.cp2k.unchecked: the check after it did not pass it on; it counts as a failed run",
     0, 4, 1},
};

class ReadmesCheck : public testing::TestWithParam<CheckRow> {};

}  // namespace

// README's recipe whatever python3 comes first on PATH (a version manager's
// shim, a cluster's default): one without numpy runs the check as well, and
// one that cannot run it at all leaves no energy to record. A member is
// recorded with the energy of its cluster alone or fails with a NOTICE that
// says why: the check's own reason where it refused the result. With
// Vacancy = 4 (4 A of vacuum against the 8 A cut-off) every member meets its
// images, and the run stops on a generation that failed whole, saying why.
TEST_P(ReadmesCheck, NeverLetsAClusterWithItsImagesBeRecordedSilently) {
  ASSERT_EQ(std::system("command -v cp2k >/dev/null"), 0) << "cp2k is not installed";
  const CheckRow& c = GetParam();
  TempDir d;
  write_ar6_search(d, 1, c.vacancy);
  fs::create_directory(d.path() / "shim");
  d.write("shim/python3", std::string("#!/bin/sh\n") + c.python3);
  fs::permissions(d.path() / "shim/python3", fs::perms::owner_all);
  // Seeded: which members meet their images rests on the draws.
  const auto r = testing_support::run_command("cd " + sh_quote(d.path()) + " && " + testing_support::seed_setting(1) +
                                              " PATH=" + sh_quote((d.path() / "shim").string()) +
                                              ":/usr/bin:/bin:\"$PATH\" " + testing_support::veltris_word() + " 2>&1");
  EXPECT_EQ(r.status, c.status) << r.out;
  if (c.status != 0) {
    EXPECT_NE(r.out.find("ERROR: every member of generation 1 failed"), std::string::npos) << r.out;
  }
  const auto blocks = blocks_of(d.read("results/pso_opt_1"), 6);
  ASSERT_EQ(blocks.size(), 4u) << r.out;
  int recorded = 0, failed = 0;
  for (size_t k = 0; k < blocks.size(); ++k) {
    const std::string notice = " NOTICE: generation 1, member " + std::to_string(k + 1) + ": ";
    const size_t at = r.out.find(notice);
    if (blocks[k].energy != 610612509.0) {
      ++recorded;
      EXPECT_NEAR(blocks[k].energy, isolated_lj_per_atom(blocks[k].atoms), 1e-5) << "block " << k + 1;
      EXPECT_EQ(at, std::string::npos) << r.out;
      continue;
    }
    ++failed;
    ASSERT_NE(at, std::string::npos) << "member " << k + 1 << " failed without a NOTICE\n" << r.out;
    const std::string said = r.out.substr(at + notice.size(), r.out.find('\n', at) - at - notice.size());
    EXPECT_EQ(said.rfind(c.failure, 0), 0u) << said;
    if (c.failure == kRefused) {
      EXPECT_NE(said.find(kReasonEnd), std::string::npos) << said;
    }
  }
  EXPECT_GE(recorded, c.least_recorded) << r.out;
  EXPECT_GE(failed, c.least_failed) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Cp2kClusterSearch, ReadmesCheck, testing::ValuesIn(kCheckRows),
                         [](const auto& info) { return std::string(info.param.label); });
