// A cluster search with the real cp2k: Lennard-Jones argon trimers relaxed by
// FIST, recorded per atom and read back as boxed clusters.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;
using testing_support::run_veltris;
using testing_support::TempDir;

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
  const auto r = run_veltris(d.path());
  ASSERT_EQ(r.status, 0) << r.out;
  // Oracle: the shifted Lennard-Jones energy (sigma 3.4 A, epsilon 0.0104 eV,
  // zero at the 8 A cut-off) of each recorded relaxed cluster, per atom.
  auto lj = [](double r) {
    const double s6 = std::pow(3.4 / r, 6);
    return 4 * 0.0104 * (s6 * s6 - s6);
  };
  std::istringstream opt(d.read("results/pso_opt_1"));
  std::string line;
  int blocks = 0;
  while (std::getline(opt, line)) {
    const double recorded = std::stod(line);  // eV per atom
    ++blocks;
    std::getline(opt, line);  // &CELL
    std::getline(opt, line);
    std::istringstream abc(line.substr(line.find("ABC") + 3));
    double edge[3];
    abc >> edge[0] >> edge[1] >> edge[2];
    for (int k = 0; k < 3; ++k) std::getline(opt, line);
    double x[3][3];
    for (auto& a : x) {
      std::getline(opt, line);
      std::istringstream f(line.substr(2));
      f >> a[0] >> a[1] >> a[2];
    }
    double e = 0, shortest = INFINITY;
    for (int a = 0; a < 3; ++a)
      for (int b = a + 1; b < 3; ++b) {
        double d2 = 0;
        for (int c = 0; c < 3; ++c) d2 += std::pow((x[a][c] - x[b][c]) * edge[c], 2);
        const double r = std::sqrt(d2);
        shortest = std::min(shortest, r);
        if (r < 8.0) e += lj(r) - lj(8.0);
      }
    // The block holds the energy per atom, as the ranking files do.
    EXPECT_NEAR(recorded, e / 3, 1e-5) << "block " << blocks;
    EXPECT_LT(recorded, 0.0);
    // A relaxed trimer is a triangle or a chain, both with bonds near the pair minimum.
    EXPECT_NEAR(shortest, std::pow(2.0, 1.0 / 6) * 3.4, 0.02);
  }
  EXPECT_EQ(blocks, 2);
  EXPECT_NE(d.read("results/pso_sor_1").find("E-02"), std::string::npos);
}
