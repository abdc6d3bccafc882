// veltris.x from input.dat to the first generation, and a pick-up without the
// picked generation's files.
#include <gtest/gtest.h>

#include <string>

#include "support/run_program.h"
#include "support/tempdir.h"

namespace {

const char* const kInput =
    "NumberOfSpecies = 2\nNameOfAtoms = Mg O\nNumberOfAtoms = 1 1\nVolume = 20\n"
    "PopSize = 3\nMaxStep = 1\nICode = 9\nCommand = true\n";

TEST(GenerationRun, PickUpWithoutThePickedGenerationNamesTheFile) {
  testing_support::TempDir dir;
  dir.write("input.dat", std::string(kInput) + "PickUp = T\nPickStep = 3\n");
  dir.write("results/VELTRIS.log", "earlier\n");
  dir.write("results/pso_ini_3", "block\n");
  const auto r = testing_support::run_veltris(dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("+----------------------------------------------------------+"), std::string::npos) << r.out;
  // The picked generation's one file there holds no whole block: named, and
  // the log is left as it was.
  EXPECT_NE(r.out.find("results/pso_ini_3 holds 0 of 3 whole blocks"), std::string::npos) << r.out;
  EXPECT_EQ(dir.read("results/VELTRIS.log"), "earlier\n");
}

TEST(GenerationRun, FirstGenerationIsBuiltMemberByMember) {
  testing_support::TempDir dir;
  dir.write("input.dat", kInput);
  const auto r = testing_support::run_veltris(dir.path());
  const auto first = r.out.find(" istruct=           1\n");
  const auto last = r.out.find(" istruct=           3\n");
  ASSERT_NE(first, std::string::npos) << r.out;
  EXPECT_NE(last, std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("structure generation"), std::string::npos) << r.out;
}

}  // namespace
