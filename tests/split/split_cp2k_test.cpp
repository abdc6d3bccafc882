// Split mode with the real cp2k: Lennard-Jones argon trimers written as
// cp2k.input_<i>, run by the user's loop, collected as boxed clusters.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>

#include "support/run_program.h"
#include "support/tempdir.h"

using testing_support::sh_quote;

namespace fs = std::filesystem;
using testing_support::run_command;
using testing_support::run_veltris;
using testing_support::TempDir;

TEST(SplitCp2k, CollectedBlocksAreTheLennardJonesEnergyOfTheRelaxedClusters) {
  ASSERT_EQ(std::system("command -v cp2k >/dev/null"), 0) << "cp2k is not installed";
  TempDir d;
  fs::copy_file(std::string(VELTRIS_SOURCE_DIR) + "/tests/fixtures/relax/cp2k/lj_ar.inp", d.path() / "cp2k.inp_1");
  d.write("input.dat",
          "SystemName = Ar3\nNumberOfSpecies = 1\nNameOfAtoms = Ar\nNumberOfAtoms = 3\nNumberOfFormula = 1 1\n"
          "Volume = 60\n@DistanceOfIon\n3.0\nCluster = T\nVacancy = 20 20 20\nIalgo = 2\nPopSize = 2\n"
          "NumberOfLbest = 2\nMaxStep = 1\nICode = 6\nSplit = T\nCommand = true\n");
  // The first start only writes the members' inputs and stops; the loop below plays the jobs, and
  // the second start collects them.
  auto r = testing_support::run_veltris_seeded(d.path(), 1);
  ASSERT_EQ(r.status, 0) << r.out;
  // Each member runs in a fresh directory j, so output of member 1 can't be taken for that of
  // member 2. The copies carry the member number the collection looks for.
  r = run_command("cd " + sh_quote(d.path()) +
                  " && for i in 1 2; do rm -rf j; mkdir j; cp cp2k.input_$i j/cp2k.inp; "
                  "(cd j && OMP_NUM_THREADS=1 cp2k -i cp2k.inp -o out.cp2k); "
                  "cp j/out.cp2k out.cp2k_$i; cp j/cp2k-pos-1.xyz cp2k-pos-1.xyz_$i; done 2>&1");
  ASSERT_EQ(r.status, 0) << r.out;
  r = testing_support::run_veltris_seeded(d.path(), 1);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(fs::exists(d.path() / "cp2k.input_1"));
  // Oracle: the shifted Lennard-Jones energy (sigma 3.4 A, epsilon 0.0104 eV,
  // zero at 8 A) of each block's relaxed cluster.
  auto lj = [](double x) {
    const double s6 = std::pow(3.4 / x, 6);
    return 4 * 0.0104 * (s6 * s6 - s6);
  };
  std::istringstream opt(d.read("results/pso_opt_1"));
  std::string line;
  int blocks = 0;
  // A block is read in order: the energy, a line passed over, the line with the three box edges
  // after "ABC", three more lines passed over, then three atom rows.
  while (std::getline(opt, line)) {
    const double recorded = std::stod(line);
    ++blocks;
    std::getline(opt, line);
    std::getline(opt, line);
    std::istringstream abc(line.substr(line.find("ABC") + 3));
    double edge[3], x[3][3], e = 0;
    abc >> edge[0] >> edge[1] >> edge[2];
    for (int k = 0; k < 3; ++k) std::getline(opt, line);
    for (auto& a : x) {
      std::getline(opt, line);
      // Skips the two characters of the symbol "Ar" to reach the coordinates.
      std::istringstream f(line.substr(2));
      f >> a[0] >> a[1] >> a[2];
    }
    for (int a = 0; a < 3; ++a)
      for (int b = a + 1; b < 3; ++b) {
        double d2 = 0;
        // Coordinates are fractions of the box, so each difference is scaled by its edge. No
        // periodic images are taken, which relies on the cluster lying whole inside its box.
        for (int c = 0; c < 3; ++c) d2 += std::pow((x[a][c] - x[b][c]) * edge[c], 2);
        // Subtracting the value at 8 A makes each pair's energy reach zero at the cutoff instead
        // of jumping there.
        if (std::sqrt(d2) < 8.0) e += lj(std::sqrt(d2)) - lj(8.0);
      }
    EXPECT_NEAR(recorded, e / 3, 1e-5) << "block " << blocks << ": the file holds the energy per atom";
    EXPECT_LT(recorded, 0.0);
  }
  EXPECT_EQ(blocks, 2);
}
