// The bundled examples, each run as shipped but with a shorter budget, end in
// their known answers, checked independently: spglib or ASE for the structure,
// LAMMPS or pw.x on the ideal structure for the energy. Where the budget is too small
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

using testing_support::sh_quote;
using testing_support::veltris_word;

namespace fs = std::filesystem;
using testing_support::run_command;
using testing_support::run_veltris;
using testing_support::TempDir;

namespace {

const std::string kExamples = std::string(VELTRIS_SOURCE_DIR) + "/examples/";
const std::string kExamplesOracle = std::string(VELTRIS_SOURCE_DIR) + "/tests/oracles/example_answer.py";
const std::string kMolecular = std::string(VELTRIS_SOURCE_DIR) + "/tests/oracles/molecular_answer.py";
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

// What an oracle script prints.
std::string oracle_text(const TempDir& dir, const std::string& script, const std::string& args) {
  const auto r = run_command("cd " + sh_quote(dir.path()) + " && /usr/bin/python3 " + sh_quote(script) + " " + args + " 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  return r.out;
}

// The oracle's printed numbers.
std::vector<double> oracle(const TempDir& dir, const std::string& args, const std::string& script = kExamplesOracle) {
  std::istringstream s(oracle_text(dir, script, args));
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
  const auto r = testing_support::run_veltris_seeded(dir.path(), 1);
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
  const auto r = testing_support::run_veltris_seeded(dir.path(), 1);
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
  const auto r = testing_support::run_veltris_seeded(dir.path(), 1);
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
  const auto r = run_command("cd " + sh_quote(dir.path()) + " && PATH=/usr/bin:/bin sh jobs.sh " + veltris_word() + " 2>&1");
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

// Solid methane from rigid CH4 molecules, relaxed with AIREBO (no bonds or
// charges in data.lammps). ASE reads every generated and relaxed structure and
// measures each molecule against the z-matrix of MOL; the energy is compared
// with LAMMPS on an ordered fcc-like crystal and an isolated molecule that the
// oracle builds itself from ASE's CH4. The checks hold for any draw of the
// search: every generated cell holds rigid molecules, and the ordered
// packing's energy is reached by most relaxed members (in three runs of this
// budget, 6 to 8 of the 10 came within 2 meV/atom of it, the rest at most
// 12 meV/atom higher), so missing it in all ten is not a draw to expect.
TEST(Examples, SolidMethaneKeepsItsMoleculesAndReachesTheOrderedPacking) {
  ASSERT_EQ(std::system("command -v lmp >/dev/null"), 0) << "LAMMPS (lmp) is not installed";
  TempDir dir;
  copy_example(dir, "CH4_mol_lammps", {"PopSize = 5", "MaxStep = 2"});
  const auto r = testing_support::run_veltris_seeded(dir.path(), 1);
  ASSERT_EQ(r.status, 0) << r.out;

  // MOL: C-H 1.0890 A, H-C-H 109.4712 degrees (the tetrahedral angle).
  const double bond = 1.089, angle = std::acos(-1.0 / 3.0) * 180.0 / M_PI;
  std::istringstream mol(oracle_text(dir, kMolecular, "molecules results " + std::to_string(bond) + " " + std::to_string(angle)));
  struct Shape {
    std::string kind;
    int structures = 0, molecules = 0;
    double bond_off = 1e9, angle_off = 1e9;
  };
  std::vector<Shape> shapes;
  for (Shape s; mol >> s.kind >> s.structures >> s.molecules >> s.bond_off >> s.angle_off;) shapes.push_back(s);
  ASSERT_EQ(shapes.size(), 2u) << mol.str();
  // As generated and moved by the swarm: every member, two rigid molecules each.
  EXPECT_EQ(shapes[0].kind, "ini");
  EXPECT_EQ(shapes[0].structures, 10);
  EXPECT_EQ(shapes[0].molecules, 20);
  EXPECT_LT(shapes[0].bond_off, 1e-5);
  EXPECT_LT(shapes[0].angle_off, 1e-3);
  // As relaxed: still two CH4 molecules, bent only by their neighbours.
  EXPECT_EQ(shapes[1].kind, "opt");
  EXPECT_GE(shapes[1].structures, 5);
  EXPECT_EQ(shapes[1].molecules, 2 * shapes[1].structures);
  EXPECT_LT(shapes[1].bond_off, 0.02);
  EXPECT_LT(shapes[1].angle_off, 2.0);

  const auto best = oracle(dir, "best results", kMolecular);
  const auto ref = oracle(dir, "references " + kPotentials + "CH.airebo", kMolecular);
  ASSERT_EQ(best.size(), 1u);
  ASSERT_EQ(ref.size(), 2u);
  EXPECT_NEAR(ref[0], -3.6635, 1e-3);  // ordered fcc-like crystal
  EXPECT_NEAR(ref[1], -3.6370, 1e-3);  // isolated molecule
  // At or just below the ordered crystal (eV/atom), well below a free molecule.
  EXPECT_LT(best[0], ref[0] + 2e-3);
  EXPECT_GT(best[0], ref[0] - 5e-3);
  EXPECT_LT(best[0], ref[1] - 0.02);
}

// The variable-composition example records each member with the enthalpy of
// its relaxed cell. LAMMPS on every recorded structure as it stands, with the
// example's own potential lines: each stands within 1 kbar of zero pressure
// and its energy per atom is the recorded one (the cells are written with
// five decimals, which moves the energy by far less than 1 meV/atom). A cell
// left strained records E + PV at the pressure it stands at: 5.6 meV/atom
// off at 640 bar.
TEST(Examples, AlCuVariableCompositionRecordsOnlyRelaxedCells) {
  ASSERT_EQ(std::system("command -v lmp >/dev/null"), 0) << "LAMMPS (lmp) is not installed";
  ASSERT_EQ(std::system("command -v qconvex >/dev/null"), 0) << "qconvex (qhull-bin) is not installed";
  TempDir dir;
  copy_example(dir, "AlCu_vsc", {"MaxStep = 3"});
  // Seeded: which cells are drawn, and how near zero pressure each relaxation
  // stops, rest on the draws.
  const auto r = testing_support::run_veltris_seeded(dir.path(), 3);
  ASSERT_EQ(r.status, 0) << r.out;
  std::istringstream lines(oracle_text(dir, kExamplesOracle, "records results lammps.in"));
  int recorded = 0;
  for (double energy, lammps, pressure; lines >> energy >> lammps >> pressure; ++recorded) {
    EXPECT_LT(std::abs(pressure), 1000.0) << "member " << recorded + 1 << " " << energy;
    EXPECT_NEAR(energy, lammps, 1e-3) << "member " << recorded + 1 << " at " << pressure << " bar";
  }
  // Nearly every member relaxes; a handful of failures would leave the check idle.
  EXPECT_GE(recorded, 15) << lines.str();
}

// The charged-ion recipe (Buckingham and Ewald-summed charges, MgO of Lewis
// and Catlow) relaxes with the same pressure guard as every example that
// relaxes the cell. LAMMPS on every recorded structure as it stands, with the
// charges written into the data file (atom_style charge, not the recipe's
// per-atom property): each stands within 1 kbar of zero pressure and its
// energy per atom is the recorded one. A cell whose Ewald relaxation stalled
// at -778 bar and that recorded E + PV at that pressure was 4.6 meV/atom below
// its own minimum; a cell left 1 kbar or more away is recorded as failed.
TEST(Examples, ChargedMgORecordsOnlyRelaxedCells) {
  ASSERT_EQ(std::system("command -v lmp >/dev/null"), 0) << "LAMMPS (lmp) is not installed";
  TempDir dir;
  copy_example(dir, "MgO_lammps", {"PopSize = 4", "MaxStep = 2"});
  // Seeded: how many cells relax rests on the draws.
  const auto r = testing_support::run_veltris_seeded(dir.path(), 1);
  ASSERT_EQ(r.status, 0) << r.out;
  std::istringstream lines(oracle_text(dir, kExamplesOracle, "records results lammps.in 2 -2"));
  int recorded = 0;
  for (double energy, lammps, pressure; lines >> energy >> lammps >> pressure; ++recorded) {
    EXPECT_LT(std::abs(pressure), 1000.0) << "member " << recorded + 1 << " " << energy;
    EXPECT_NEAR(energy, lammps, 1e-3) << "member " << recorded + 1 << " at " << pressure << " bar";
  }
  // Nearly every member relaxes; a handful of failures would leave the check idle.
  EXPECT_GE(recorded, 5) << lines.str();
}
