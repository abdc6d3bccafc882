// The parallel road's start and failed blocks are written from the structure
// the program holds for each member, never copied from a file. A job that
// edits the start files in its directory (a line of species symbols
// inserted in every POSCAR_<i> there, as a user of a VASP that wants one
// might script) and a member whose job fails leave pso_ini_1 as the plain
// run's; the failed member's block in pso_opt_1 is the failure value
// followed by its start block, and every other block is the plain run's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "relax/resultfiles.h"
#include "support/result_text.h"
#include "support/run_program.h"
#include "support/tempdir.h"

using testing_support::lines_of;
using testing_support::numbers_after;
using testing_support::sh_quote;
using testing_support::TempDir;

namespace {

const std::string kFakes = std::string(VELTRIS_SOURCE_DIR) + "/tests/fakes";

const char* const kSi2 =
    "SystemName = Si\nNumberOfSpecies = 1\nNameOfAtoms = Si\nNumberOfAtoms = 2\nNumberOfFormula = 1 1\n"
    "Volume = 40.0\n@DistanceOfIon\n2.0\nPopSize = 3\nMaxStep = 1\nKgrid = 0.12 0.06\nICode = 1\n"
    "NumberOfLocalOptim = 1\nParallel = T\nNumberOfParallel = 1\nCommand = sh ../go.sh\n";

// One run of generation 1 with `job` as every member's job (in caldir1).
void run_with(const TempDir& dir, const std::string& job) {
  dir.write("input.dat", kSi2);
  dir.write("machinefile", "n1\n");
  dir.write("INCAR_1", "SYSTEM = parallel\n");
  dir.write("POTCAR", "potcar\n");
  dir.write("go.sh", job);
  const auto r = testing_support::run_veltris_seeded(dir.path(), 11);
  EXPECT_EQ(r.status, 0) << r.out;
}

// The blocks of a pso_ini or pso_opt file, each as its lines (`energy`: each
// block opens with an energy line).
std::vector<std::vector<std::string>> blocks_of(const std::string& text, bool energy) {
  const auto lines = lines_of(text);
  std::vector<std::vector<std::string>> out;
  size_t at = 0;
  while (at < lines.size()) {
    const size_t from = at;
    if (energy) ++at;
    if (!relax::parse_poscar(lines, at)) break;
    out.emplace_back(lines.begin() + from, lines.begin() + at);
  }
  EXPECT_EQ(at, lines.size()) << "nothing follows the blocks\n" << text;
  return out;
}

}  // namespace

TEST(ParallelBlocks, StartAndFailedBlocksAreTheHeldStructuresWhateverAJobDidToTheStartFiles) {
  const std::string fake = "/usr/bin/python3 " + sh_quote(kFakes + "/fake_vasp.py") + "\n";
  const TempDir plain;
  run_with(plain, fake);
  // Every job inserts a line of species symbols in each start file of its
  // directory that has none yet; member 2's job then fails.
  const TempDir dir;
  run_with(dir,
      "for f in POSCAR_*; do sed -n 6p \"$f\" | grep -q Si || sed -i '6i Si' \"$f\"; done\n"
      "n=$(( $(cat ../.runs 2>/dev/null || echo 0) + 1 )); echo $n > ../.runs\n"
      "if [ $n = 2 ]; then exit 1; fi\n" +
      fake);

  const auto want = numbers_after(plain.read("results/struct.dat"), "Energy=");
  const auto got = numbers_after(dir.read("results/struct.dat"), "Energy=");
  ASSERT_EQ(want.size(), 3u);
  for (double e : want) ASSERT_LT(e, 0.0) << "every member of the plain run relaxes";
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], want[0]);
  EXPECT_EQ(got[1], 610612509.0);
  EXPECT_EQ(got[2], want[2]);

  EXPECT_EQ(dir.read("results/pso_ini_1"), plain.read("results/pso_ini_1"));
  const auto starts = blocks_of(plain.read("results/pso_ini_1"), false);
  const auto a = blocks_of(plain.read("results/pso_opt_1"), true);
  const auto b = blocks_of(dir.read("results/pso_opt_1"), true);
  ASSERT_EQ(starts.size(), 3u);
  ASSERT_EQ(a.size(), 3u);
  ASSERT_EQ(b.size(), 3u) << dir.read("results/pso_opt_1");
  EXPECT_EQ(b[0], a[0]);
  EXPECT_EQ(b[2], a[2]);
  std::vector<std::string> failed = {"610612509"};
  failed.insert(failed.end(), starts[1].begin(), starts[1].end());
  EXPECT_EQ(b[1], failed);
}
