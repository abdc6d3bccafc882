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
#include "support/stand_in.h"
#include "support/tempdir.h"

using testing_support::lines_of;
using testing_support::numbers_after;
using testing_support::sh_quote;
using testing_support::TempDir;
using testing_support::stand_in;

namespace {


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
  const std::string fake = stand_in("fake_vasp.py") + "\n";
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

namespace {

// The job of every member (one after another in caldir1): the stand-in
// VASP, and for the `at`-th job run in the directory (counted over the
// runs of veltris.x in it) the overlapping structure as its CONTCAR.
std::string overlapping_job(int at) {
  return "n=$(( $(cat ../.runs 2>/dev/null || echo 0) + 1 )); echo $n > ../.runs\n" +
         stand_in("fake_vasp.py") + "\nif [ $n = " + std::to_string(at) +
         " ]; then cp ../overlap.vasp CONTCAR; fi\n";
}

// Member 1's job (all three members run in caldir1, one after the other)
// leaves a CONTCAR whose two atoms stand 0.05 Å apart: the run of
// generation 1 in `dir`, and the file its NOTICE names ("" when none).
std::string run_overlapping_member_1(const TempDir& dir) {
  dir.write("input.dat", kSi2);
  dir.write("machinefile", "n1\n");
  dir.write("INCAR_1", "SYSTEM = parallel\n");
  dir.write("POTCAR", "potcar\n");
  const std::string overlapping =
      "Si\n1.0\n6.0 0 0\n0 6.5 0\n0 0 7.0\nSi\n2\nDirect\n0.10 0.20 0.30\n0.10 0.20 0.30714285714285714\n";
  dir.write("overlap.vasp", overlapping);
  dir.write("go.sh", overlapping_job(1));
  const auto r = testing_support::run_veltris_seeded(dir.path(), 11);
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string mark = "generation 1, member 1: atoms 1 (Si) and 2 (Si) of the relaxed structure in ";
  const size_t at = r.out.find(mark);
  EXPECT_NE(at, std::string::npos) << r.out;
  if (at == std::string::npos) return "";
  const std::string named = r.out.substr(at + mark.size(), r.out.find(' ', at + mark.size()) - at - mark.size());
  EXPECT_EQ(r.out.find(" are 0.050 Å apart", at), at + mark.size() + named.size()) << r.out;
  return named;
}

// What ASE reads in the file `named` under `dir`, beside the structure the
// job left and caldir1/CONTCAR when `caldir` (member 3's cell by then):
// "<distance of the two atoms> <same as the job's> [<caldir1/CONTCAR the
// same>] <formula>".
std::string read_back(const TempDir& dir, const std::string& named, bool caldir) {
  const std::string compare =
      "cd " + sh_quote(dir.path().string()) +
      " && /usr/bin/python3 -c \"import ase.io, sys, numpy as np\n"
      "a = ase.io.read(sys.argv[1], format='vasp')\n"
      "b = ase.io.read('overlap.vasp', format='vasp')\n"
      "same = lambda x, y: np.allclose(x.cell[:], y.cell[:], atol=1e-9) and "
      "np.allclose(x.get_scaled_positions(), y.get_scaled_positions(), atol=1e-9)\n"
      "c = ' %s' % same(ase.io.read('caldir1/CONTCAR', format='vasp'), b) if sys.argv[2] == '1' else ''\n"
      "print('%.4f %s%s %s' % (a.get_distance(0, 1, mic=True), same(a, b), c, a.get_chemical_formula()))\n\" " +
      sh_quote(named) + (caldir ? " 1" : " 0") + " 2>&1";
  return testing_support::run_command(compare).out;
}

}  // namespace

// The NOTICE names a file that, when the run is over, holds the structure
// as the job left it, read back by ASE, while caldir1/CONTCAR holds member
// 3's cell.
TEST(ParallelBlocks, TheOverlapNoticeNamesAFileThatHoldsTheStructureJudged) {
  const TempDir dir;
  const std::string named = run_overlapping_member_1(dir);
  ASSERT_FALSE(named.empty());
  EXPECT_NE(named, "caldir1/CONTCAR");
  const auto got = numbers_after(dir.read("results/struct.dat"), "Energy=");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], 610612509.0);
  EXPECT_LT(got[2], 0.0);
  EXPECT_EQ(read_back(dir, named, true), "0.0500 True False Si2\n");
}

// A pick-up at generation 1 removes the job directories of the earlier run;
// the file the earlier NOTICE names (results/VELTRIS.log still holds it) is
// still there and holds the structure judged, and the picked-up run writes
// no file over it.
TEST(ParallelBlocks, TheFileAnOverlapNoticeNamesSurvivesAPickUp) {
  const TempDir dir;
  const std::string named = run_overlapping_member_1(dir);
  ASSERT_FALSE(named.empty());
  std::string input = kSi2;
  input.replace(input.find("MaxStep = 1"), 11, "MaxStep = 2\nPickUp = T\nPickStep = 1");
  dir.write("input.dat", input);
  // Member 1 of the picked-up generation 2 leaves the overlapping structure
  // too: its copy is its own.
  dir.write("go.sh", overlapping_job(4));
  const auto r = testing_support::run_veltris_seeded(dir.path(), 12);
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_NE(r.out.find("removed the job directories of an earlier run: caldir1"), std::string::npos) << r.out;
  EXPECT_NE(dir.read("results/VELTRIS.log").find("relaxed structure in " + named + " are 0.050"), std::string::npos);
  EXPECT_EQ(read_back(dir, named, false), "0.0500 True Si2\n");
  EXPECT_NE(r.out.find("generation 2, member 1: atoms 1 (Si) and 2 (Si) of the relaxed structure in "),
            std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("relaxed structure in " + named + " "), std::string::npos)
      << "the picked-up run names another file\n" << r.out;
}
