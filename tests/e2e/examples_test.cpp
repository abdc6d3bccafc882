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
#include <string>
#include <vector>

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

// Copies an example into dir with some keys set to other values (lines
// "Key = value"; a key the example does not give is added).
void copy_example(const TempDir& dir, const std::string& name, const std::vector<std::string>& settings) {
  for (const auto& e : fs::directory_iterator(kExamples + name))
    fs::copy_file(e.path(), dir.path() / e.path().filename(), fs::copy_options::overwrite_existing);
  std::ifstream in(dir.path() / "input.dat");
  std::vector<bool> used(settings.size(), false);
  std::string text, line;
  while (std::getline(in, line)) {
    for (size_t k = 0; k < settings.size(); ++k) {
      const std::string key = settings[k].substr(0, settings[k].find(' '));
      if (line.rfind(key + " ", 0) == 0 || line.rfind(key + "=", 0) == 0) {
        line = settings[k];
        used[k] = true;
      }
    }
    text += line + "\n";
  }
  for (size_t k = 0; k < settings.size(); ++k)
    if (!used[k]) text += settings[k] + "\n";
  dir.write("input.dat", text);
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
  // Two atoms drawn in Fd-3m can only be diamond; an 8-atom cell of that group
  // holds other structures, and the unrestricted example is too long here.
  copy_example(dir, "Si_lammps", {"NumberOfAtoms = 2", "Volume = 40.0", "PopSize = 3", "MaxStep = 1",
                                  "NumberOfLbest = 2", "SpeSpaceGroup = 227 227"});
  const auto r = run_veltris(dir.path());
  ASSERT_EQ(r.status, 0) << r.out;
  const auto best = oracle(dir, "best results");
  ASSERT_EQ(best.size(), 2u);
  EXPECT_EQ(best[1], 227);  // Fd-3m
  const auto ideal = oracle(dir, "ideal diamond " + kPotentials + "Si.sw sw Si");
  ASSERT_EQ(ideal.size(), 1u);
  EXPECT_NEAR(ideal[0], -4.3366, 1e-4);
  // The record is the enthalpy at the residual pressure (|P| < 100 bar): within
  // a few meV of the minimum energy, and far below the next structure (-4.24).
  EXPECT_NEAR(best[0], ideal[0], 2e-3);
  // The recorded structure itself is a minimum: its own energy, at |P| < 1 kbar.
  const auto own = oracle(dir, "lammps " + kPotentials + "Si.sw sw Si");
  ASSERT_EQ(own.size(), 2u);
  EXPECT_NEAR(own[0], best[0], 2e-3);
  EXPECT_LT(std::fabs(own[1]), 1000.0);
}

TEST(Examples, CarbonLayerWithReboEndsInGraphene) {
  ASSERT_EQ(std::system("command -v lmp >/dev/null"), 0) << "LAMMPS (lmp) is not installed";
  TempDir dir;
  copy_example(dir, "C_layer_lammps", {"PopSize = 8", "MaxStep = 2"});
  const auto r = run_veltris(dir.path());
  ASSERT_EQ(r.status, 0) << r.out;
  const auto best = oracle(dir, "best results");
  ASSERT_EQ(best.size(), 2u);
  EXPECT_EQ(best[1], 191);  // graphene in its vacuum cell: P6/mmm
  const auto ideal = oracle(dir, "ideal graphene " + kPotentials + "CH.rebo rebo C");
  ASSERT_EQ(ideal.size(), 1u);
  EXPECT_NEAR(best[0], ideal[0], 2e-3);  // enthalpy at the residual pressure
  EXPECT_NEAR(ideal[0], -7.395, 1e-3);
}

TEST(Examples, SiliconWithPwscfEndsInDiamond) {
  ASSERT_EQ(std::system("command -v pw.x >/dev/null"), 0) << "pw.x is not installed";
  TempDir dir;
  copy_example(dir, "Si2_pwscf", {"PopSize = 2", "MaxStep = 1", "NumberOfLbest = 2", "SpeSpaceGroup = 227 227"});
  const auto r = run_veltris(dir.path());
  ASSERT_EQ(r.status, 0) << r.out;
  const auto best = oracle(dir, "best results");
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
  copy_example(dir, "Si2_split_pwscf", {"PopSize = 2", "MaxStep = 2", "NumberOfLbest = 2", "SpeSpaceGroup = 227 227"});
  const auto r = run_command("cd '" + dir.path().string() + "' && PATH=/usr/bin:/bin sh jobs.sh '" VELTRIS_EXE "' 2>&1");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("search ended: generation 2 collected"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(dir.path() / "pwscf_1"));
  EXPECT_FALSE(fs::exists(dir.path() / "out.pw_1"));
  const std::string archive = dir.read("results/struct.dat");
  int records = 0;
  for (size_t p = archive.find("Energy="); p != std::string::npos; p = archive.find("Energy=", p + 1)) ++records;
  EXPECT_EQ(records, 4);
  const auto best = oracle(dir, "best results");
  ASSERT_EQ(best.size(), 2u);
  EXPECT_EQ(best[1], 227);
  EXPECT_LT(best[0], -7.8);  // Ry per atom: a relaxed silicon, not the failure value
}
