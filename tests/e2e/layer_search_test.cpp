// Layer and film searches of veltris.x with real LAMMPS: a carbon layer
// (Tersoff BNC) and a silicon film (Stillinger-Weber), and their input errors.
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

// Runs the layer and film examples from start to finish, then compares the result files of each
// generation with what LAMMPS itself logged. run_example copies an example into a scratch
// directory, shrinks it and has its command save every LAMMPS log under a running number.
// check_search reads those logs through enthalpies and the structures through blocks, and matches
// the two by position, so members must run one after another in population order. The last test
// needs no LAMMPS and feeds in faulty layer inputs instead.
const std::string kExamples = std::string(VELTRIS_SOURCE_DIR) + "/examples";

// One structure: lat holds a lattice vector per row, pos the fractional coordinates. energy stays
// NAN when read from a pso_ini file, which has no energy line.
struct Block {
  double energy = NAN;
  double lat[3][3] = {};
  std::vector<std::array<double, 3>> pos;
};

// Blocks of a pso_opt (with_energy) or pso_ini file of natom atoms.
std::vector<Block> blocks(const std::string& text, int natom, bool with_energy) {
  std::istringstream in(text);
  std::vector<Block> out;
  std::string line;
  for (;;) {
    Block b;
    if (with_energy) {
      if (!std::getline(in, line)) break;
      b.energy = std::stod(line);
    }
    if (!std::getline(in, line)) break;  // title
    // The scale is skipped, so the lattice rows are taken as they stand.
    std::getline(in, line);              // scale
    for (auto& row : b.lat) in >> row[0] >> row[1] >> row[2];
    int n = 0;
    in >> n;
    EXPECT_EQ(n, natom);
    // Formatted reads leave the line end behind: this takes the rest of the count line, and the
    // getline after the atoms does the same before the next block.
    std::getline(in, line);
    std::getline(in, line);  // Direct
    for (int a = 0; a < natom; ++a) {
      std::array<double, 3> p{};
      in >> p[0] >> p[1] >> p[2];
      b.pos.push_back(p);
    }
    std::getline(in, line);
    out.push_back(b);
  }
  return out;
}

// Reads 0.log, 1.log and so on up to the first missing number. The last Enthalpy line in a log
// wins; a log without one still takes its place as NAN, so later members keep their index.
std::vector<double> enthalpies(const fs::path& runs) {
  std::vector<double> h;
  for (int k = 0;; ++k) {
    std::ifstream in(runs / (std::to_string(k) + ".log"));
    if (!in) break;
    std::string line;
    double v = NAN;
    while (std::getline(in, line))
      if (line.rfind("Enthalpy = ", 0) == 0) v = std::stod(line.substr(11));
    h.push_back(v);
  }
  return h;
}

// Runs an example with a smaller population, recording every LAMMPS log. The
// draws are fixed by seed: what the members relax to rests on them.
testing_support::RunResult run_example(TempDir& dir, const std::string& example, int pop, int steps,
                                       unsigned seed) {
  fs::copy_file(kExamples + "/" + example + "/lammps.in", dir.path() / "lammps.in");
  std::ifstream in(kExamples + "/" + example + "/input.dat");
  std::string text, line;
  while (std::getline(in, line)) {
    if (line.rfind("PopSize", 0) == 0) line = "PopSize = " + std::to_string(pop);
    if (line.rfind("MaxStep", 0) == 0) line = "MaxStep = " + std::to_string(steps);
    // The number of logs already saved names the next one, so the first run gives 0.log and the
    // fifth 4.log.
    if (line.rfind("Command", 0) == 0)
      line = "Command = lmp -in lammps.in -screen none; cp log.lammps runs/$(ls runs | wc -l).log";
    text += line + "\n";
  }
  dir.write("input.dat", text);
  // Must exist before the run, since the command lists it and copies into it.
  fs::create_directories(dir.path() / "runs");
  return testing_support::run_veltris_seeded(dir.path(), seed);
}

void check_search(const TempDir& dir, int pop, int steps, int natom, double height) {
  const auto h = enthalpies(dir.path() / "runs");
  // Guards the indexing of h below: with pop 3, member 1 (from 0) of generation 2 is h[(2 - 1) * 3
  // + 1], that is 4.log.
  ASSERT_EQ(static_cast<int>(h.size()), pop * steps);
  for (int g = 1; g <= steps; ++g) {
    SCOPED_TRACE(g);
    const auto opt = blocks(dir.read("results/pso_opt_" + std::to_string(g)), natom, true);
    const auto ini = blocks(dir.read("results/pso_ini_" + std::to_string(g)), natom, false);
    ASSERT_EQ(static_cast<int>(opt.size()), pop);
    ASSERT_EQ(static_cast<int>(ini.size()), pop);
    for (int i = 0; i < pop; ++i) {
      // Energy per atom, as LAMMPS printed it for this member.
      const double want = h[(g - 1) * pop + i] / natom;
      // 610612509 marks a failed run and has no LAMMPS energy to match.
      if (opt[i].energy < 610612509.0) {
        EXPECT_NEAR(opt[i].energy, want, 1e-6 * std::fabs(want));
      }
      EXPECT_NEAR(ini[i].lat[2][2], height, 1e-6);
      EXPECT_EQ(ini[i].lat[2][0], 0.0);
      EXPECT_EQ(ini[i].lat[0][2], 0.0);
    }
    // Ranked ascending.
    std::istringstream sor(dir.read("results/pso_sor_" + std::to_string(g)));
    double prev = -1e300, v;
    int n = 0;
    while (sor >> v) {
      EXPECT_GE(v, prev);
      prev = v;
      ++n;
    }
    EXPECT_EQ(n, pop);
  }
  EXPECT_FALSE(dir.read("results/Local_Structure_List.dat").empty());
}

}  // namespace

TEST(LayerSearch, CarbonLayerRunsEndToEnd) {
  ASSERT_EQ(std::system("command -v lmp >/dev/null"), 0) << "LAMMPS (lmp) is not installed";
  TempDir dir;
  const auto r = run_example(dir, "C_layer_lammps", 3, 3, 1);
  ASSERT_EQ(r.status, 0) << r.out;
  check_search(dir, 3, 3, 2, 10.0);
  // Every member of the first generation relaxed to a bound carbon layer.
  const auto opt = blocks(dir.read("results/pso_opt_1"), 2, true);
  // Also catches a failed member, whose energy check_search leaves uncompared.
  for (const Block& b : opt) EXPECT_LT(b.energy, -3.0);
}

TEST(LayerSearch, SiliconFilmRunsEndToEnd) {
  ASSERT_EQ(std::system("command -v lmp >/dev/null"), 0) << "LAMMPS (lmp) is not installed";
  TempDir dir;
  const auto r = run_example(dir, "Si_film_lammps", 3, 3, 1);
  ASSERT_EQ(r.status, 0) << r.out;
  check_search(dir, 3, 3, 4, 18.0);  // thickness 3: a third vector of 6 x 3
  // Every trial film lies in the middle of its cell, one thickness high.
  for (int g = 1; g <= 3; ++g)
    for (const Block& b : blocks(dir.read("results/pso_ini_" + std::to_string(g)), 4, false))
      for (const auto& p : b.pos) {
        // Wraps the coordinate into one cell, so -0.6 becomes 0.4. The film takes 3 of 18, about
        // 0.17 of the height, well within the window of 0.5.
        const double z = p[2] - std::floor(p[2]);
        EXPECT_GT(z, 0.25);
        EXPECT_LT(z, 0.75);
      }
}

TEST(LayerSearch, InputErrorsStopWithTheKey) {
  // Has no Area, so each case below adds the layer keys it needs, with one fault among them.
  const std::string base =
      "SystemName = C\nNumberOfSpecies = 2\nNameOfAtoms = C B\nNumberOfAtoms = 1 1\nVolume = 10\n"
      "@DistanceOfIon\n1.3 1.3\n1.3 1.3\nPopSize = 4\nMaxStep = 1\nICode = 9\n2D = T\n"
      "Command = true\n";
  struct Case {
    std::string extra, key;
  };
  for (const Case& c : {Case{"@LayerType\n1 1\n", "'Area'"}, Case{"Area = -3\n@LayerType\n1 1\n", "'Area'"},
                        Case{"Area = 8\nLFilm = T\n@LayerType\n1 1\n", "'Thickness'"},
                        Case{"Area = 8\n@LayerType\n2 -1\n", "'@LayerType'"},
                        Case{"Area = 8\n@LayerType\n2 0\n", "no layer"},
                        Case{"Area = 8\n@LayerType\n2 1\n", "'NumberOfAtoms'"},
                        Case{"Area = 2\n@DistanceOfIon\n5 5\n5 5\n@LayerType\n1 1\n", "'@DistanceOfIon'"}}) {
    SCOPED_TRACE(c.extra);
    TempDir dir;
    dir.write("input.dat", base + c.extra);
    const auto r = run_veltris(dir.path());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.key), std::string::npos) << r.out;
  }
}
