// The bundled Al on Cu(100) example: veltris.x builds the first generation of
// the adsorption search and relaxes it with real LAMMPS.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "support/run_program.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;

TEST(AdsorptionExample, FirstGenerationRelaxedWithLammps) {
  ASSERT_EQ(std::system("command -v lmp >/dev/null"), 0) << "LAMMPS (lmp) is not installed";
  testing_support::TempDir dir;
  const fs::path ex = fs::path(VELTRIS_SOURCE_DIR) / "examples" / "Al_Cu100_lammps";
  for (const char* f : {"input.dat", "SUB.dat", "lammps.in"}) fs::copy_file(ex / f, dir.path() / f);
  const auto r = testing_support::run_veltris(dir.path());
  EXPECT_NE(r.out.find(" T adsorption1\n F adsorption2\n"), std::string::npos) << r.out;
  // Four members of 36 Cu and one Al: energy line, title, scale, cell, counts,
  // coordinate line and 37 positions each.
  std::istringstream opt(dir.read("results/pso_opt_1"));
  std::vector<std::string> lines;
  for (std::string l; std::getline(opt, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 4u * 45u) << r.out;
  std::istringstream ini(dir.read("results/pso_ini_1"));
  std::vector<std::string> ini_lines;
  for (std::string l; std::getline(ini, l);) ini_lines.push_back(l);
  ASSERT_EQ(ini_lines.size(), 4u * 44u);
  for (int m = 0; m < 4; ++m) {
    const double e = std::stod(lines[45 * m]) * 37.0;  // per atom in the file
    // Between the top-site and the hollow energies of one Al adatom.
    EXPECT_GT(e, -121.4) << m;
    EXPECT_LT(e, -120.6) << m;
    EXPECT_EQ(lines[45 * m + 6].rfind("36", 0), 0u) << lines[45 * m + 6];
    // The starting adatom lies 1.2 to 1.7 angstrom above the top layer (z 6.415).
    std::istringstream al(ini_lines[44 * m + 43]);
    double x, y, z;
    al >> x >> y >> z;
    EXPECT_GE(z * 20.0 - 6.415, 1.2 - 1e-4) << m;
    EXPECT_LE(z * 20.0 - 6.415, 1.7 + 1e-4) << m;
  }
  const std::string structs = dir.read("results/struct.dat");
  size_t count = 0;
  for (size_t at = structs.find("nstruct="); at != std::string::npos; at = structs.find("nstruct=", at + 1)) ++count;
  EXPECT_EQ(count, 4u);
}
