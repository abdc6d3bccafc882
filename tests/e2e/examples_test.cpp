// The bundled examples, each run as shipped but with a shorter budget, end in
// their known answers, checked independently: spglib for the structure, LAMMPS
// or pw.x on the ideal structure for the energy. Where the budget is too small
// for an unrestricted search to be sure of the answer, the run draws only the
// answer's space group (SpeSpaceGroup); the rest of the chain (generation,
// relaxation through the shipped inputs, read-back, ranking) is the example's.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/run_program.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;
using testing_support::run_command;
using testing_support::run_veltris;
using testing_support::TempDir;

namespace {

const std::string kExamples = std::string(VELTRIS_SOURCE_DIR) + "/examples/";
const std::string kOracle = std::string(VELTRIS_SOURCE_DIR) + "/tests/oracles/example_answer.py";
const std::string kPotentials = "/usr/share/lammps/potentials/";

// Copies an example into dir with PopSize and MaxStep replaced and extra lines added.
void copy_example(const TempDir& dir, const std::string& name, int pop, int steps, const std::string& extra = "") {
  for (const auto& e : fs::directory_iterator(kExamples + name))
    fs::copy_file(e.path(), dir.path() / e.path().filename(), fs::copy_options::overwrite_existing);
  std::ifstream in(dir.path() / "input.dat");
  std::string text, line;
  while (std::getline(in, line)) {
    if (line.rfind("PopSize", 0) == 0) line = "PopSize = " + std::to_string(pop);
    if (line.rfind("MaxStep", 0) == 0) line = "MaxStep = " + std::to_string(steps);
    text += line + "\n";
  }
  dir.write("input.dat", text + extra);
}

// The oracle's printed numbers.
std::vector<double> oracle(const TempDir& dir, const std::string& args) {
  const auto r = run_command("cd '" + dir.path().string() + "' && /usr/bin/python3 '" + kOracle + "' " + args + " 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  std::istringstream s(r.out);
  std::vector<double> v;
  for (double x; s >> x;) v.push_back(x);
  return v;
}

}  // namespace

TEST(Examples, SiliconWithStillingerWeberEndsInDiamondAtZeroPressure) {
  ASSERT_EQ(std::system("command -v lmp >/dev/null"), 0) << "LAMMPS (lmp) is not installed";
  TempDir dir;
  copy_example(dir, "Si_lammps", 4, 2, "SpeSpaceGroup = 227 227\n");
  const auto r = run_veltris(dir.path());
  ASSERT_EQ(r.status, 0) << r.out;
  const auto best = oracle(dir, "best results");
  ASSERT_EQ(best.size(), 2u);
  EXPECT_EQ(best[1], 227);  // Fd-3m
  const auto ideal = oracle(dir, "ideal diamond " + kPotentials + "Si.sw sw Si");
  ASSERT_EQ(ideal.size(), 1u);
  EXPECT_NEAR(ideal[0], -4.3366, 1e-4);
  EXPECT_NEAR(best[0], ideal[0], 1e-4);
  // The recorded structure itself is a minimum: its own energy, at |P| < 1 kbar.
  const auto own = oracle(dir, "lammps " + kPotentials + "Si.sw sw Si");
  ASSERT_EQ(own.size(), 2u);
  EXPECT_NEAR(own[0], best[0], 1e-4);
  EXPECT_LT(std::fabs(own[1]), 1000.0);
}

TEST(Examples, CarbonLayerWithReboEndsInGraphene) {
  ASSERT_EQ(std::system("command -v lmp >/dev/null"), 0) << "LAMMPS (lmp) is not installed";
  TempDir dir;
  copy_example(dir, "C_layer_lammps", 8, 2);
  const auto r = run_veltris(dir.path());
  ASSERT_EQ(r.status, 0) << r.out;
  const auto best = oracle(dir, "best results");
  ASSERT_EQ(best.size(), 2u);
  EXPECT_EQ(best[1], 191);  // graphene in its vacuum cell: P6/mmm
  const auto ideal = oracle(dir, "ideal graphene " + kPotentials + "CH.rebo rebo C");
  ASSERT_EQ(ideal.size(), 1u);
  EXPECT_NEAR(best[0], ideal[0], 1e-4);
  EXPECT_NEAR(best[0], -7.395, 1e-3);
}

TEST(Examples, SiliconWithPwscfEndsInDiamond) {
  ASSERT_EQ(std::system("command -v pw.x >/dev/null"), 0) << "pw.x is not installed";
  TempDir dir;
  copy_example(dir, "Si2_pwscf", 2, 1, "SpeSpaceGroup = 227 227\n");
  const auto r = run_veltris(dir.path());
  ASSERT_EQ(r.status, 0) << r.out;
  const auto best = oracle(dir, "best results --total");
  ASSERT_EQ(best.size(), 2u);
  EXPECT_EQ(best[1], 227);
  // Kgrid 0.08 (2pi/A) gives the primitive diamond cell a 4 x 4 x 4 grid; the
  // member's cell may be another basis of the lattice with a slightly other grid.
  const auto ideal = oracle(dir, "pwscf-diamond /usr/share/espresso/pseudo 4");
  ASSERT_EQ(ideal.size(), 1u);
  EXPECT_NEAR(best[0], ideal[0], 2e-3);  // Ry per atom
}

TEST(Examples, SplitModeJobScriptRunsPwscfToTheLastGeneration) {
  ASSERT_EQ(std::system("command -v pw.x >/dev/null"), 0) << "pw.x is not installed";
  TempDir dir;
  copy_example(dir, "Si2_split_pwscf", 2, 2, "SpeSpaceGroup = 227 227\n");
  const auto r = run_command("cd '" + dir.path().string() + "' && PATH=/usr/bin:/bin sh jobs.sh '" VELTRIS_EXE "' 2>&1");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("search ended: generation 2 collected"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(dir.path() / "pwscf_1"));
  EXPECT_FALSE(fs::exists(dir.path() / "out.pw_1"));
  const std::string archive = dir.read("results/struct.dat");
  int records = 0;
  for (size_t p = archive.find("Energy="); p != std::string::npos; p = archive.find("Energy=", p + 1)) ++records;
  EXPECT_EQ(records, 4);
  const auto best = oracle(dir, "best results --total");
  ASSERT_EQ(best.size(), 2u);
  EXPECT_EQ(best[1], 227);
  EXPECT_LT(best[0], -7.8);  // Ry per atom: a relaxed silicon, not the failure value
}
