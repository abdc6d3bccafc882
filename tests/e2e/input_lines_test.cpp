// Lines of input.dat a user writes around the keys: remarks inside a block and
// key lines that are not read as keys, in a real run of veltris.x.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/run_program.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;
using testing_support::TempDir;

// The charged MgO example with its distance table annotated (a remark after
// the header, one between the header and the rows and one between the rows)
// and a stop energy written without '=': the search runs to its end with the
// first generation of the same table written plainly, and the line that is
// not read is named with the default taken in its place.
TEST(InputLines, AnAnnotatedDistanceTableRunsAsThePlainOneAndAnUnreadKeyLineIsNamed) {
  ASSERT_EQ(std::system("command -v lmp >/dev/null"), 0) << "LAMMPS (lmp) is not installed";
  const auto run = [](const std::string& table) {
    TempDir dir;
    for (const auto& e : fs::directory_iterator(std::string(VELTRIS_SOURCE_DIR) + "/examples/MgO_lammps"))
      fs::copy_file(e.path(), dir.path() / e.path().filename());
    dir.write("input.dat",
              "SystemName = MgO\nNumberOfSpecies = 2\nNameOfAtoms = Mg O\nNumberOfAtoms = 1 1\n"
              "NumberOfFormula = 2 2\nVolume = 19.0\n" +
                  table +
                  "PopSize = 3\nMaxStep = 1\nICode = 9\nNumberOfLocalOptim = 1\nstopenergy -1000\n"
                  "Command = lmp -in lammps.in -screen none\n");
    const auto r = testing_support::run_veltris_seeded(dir.path(), 1);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("@DistanceOfIon"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" NOTE: line 16 of input.dat ('stopenergy -1000') is not read as the key 'stopenergy' "
                         "(a key line starts in column 1 with 'stopenergy', then '=' and the value); "
                         "'stopenergy' keeps its default: none (the search runs to MaxStep)\n"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(fs::exists(dir.path() / "results/pso_opt_1")) << r.out;
    return dir.read("results/pso_ini_1");
  };
  const std::string annotated =
      run("@DistanceOfIon   # smallest distances\n# Mg-Mg Mg-O, in A\n1.8 1.6\n# O-Mg O-O\n1.6 2.2\n");
  const std::string plain = run("@DistanceOfIon\n1.8 1.6\n1.6 2.2\n\n\n");
  EXPECT_FALSE(plain.empty());
  EXPECT_EQ(annotated, plain);
}
