// The parallel road (VASP, Parallel = T): a member whose job leaves an output
// that no reader can take and none names is named in a NOTICE, as on the
// serial and split roads; every failed member gets one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/result_text.h"
#include "support/run_program.h"
#include "support/tempdir.h"

using testing_support::lines_of;
using testing_support::TempDir;

namespace {

const std::string kFakeVasp = "/usr/bin/python3 '" + std::string(VELTRIS_SOURCE_DIR) + "/tests/fakes/fake_vasp.py'";

// Member 2's job leaves its CONTCAR as a link to a scratch file that is gone:
// the name is there, so no output is missing, yet nothing can be read from it.
TEST(ParallelRoad, AFailedMemberThatNoReaderNamedGetsItsNotice) {
  TempDir dir;
  dir.write("POTCAR", "potcar\n");
  dir.write("INCAR_1", "SYSTEM = stage1\n");
  dir.write("machinefile", "n1\n");
  dir.write("go.sh", kFakeVasp +
                         "\nn=$(( $(cat ../jobs 2>/dev/null || echo 0) + 1 )); echo $n > ../jobs\n"
                         "if [ $n = 2 ]; then rm -f CONTCAR; ln -s scratch/CONTCAR CONTCAR; fi\n");
  dir.write("input.dat",
            "SystemName = MgO\nNumberOfSpecies = 2\nNameOfAtoms = Mg O\nNumberOfAtoms = 2 2\nNumberOfFormula = 1 1\n"
            "Volume = 70.0\n@DistanceOfIon\n1.6 1.6\n1.6 1.6\nPopSize = 3\nMaxStep = 1\nNumberOfLbest = 2\n"
            "Kgrid = 0.12 0.06\nICode = 1\nNumberOfLocalOptim = 1\nParallel = T\nNumberOfParallel = 1\n"
            "Command = sh ../go.sh\n");
  const auto r = testing_support::run_veltris_seeded(dir.path(), 11);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.out;
  std::vector<std::string> notices;
  for (const auto& l : lines_of(r.out))
    if (l.find(" NOTICE: ") != std::string::npos && l.find("member") != std::string::npos) notices.push_back(l);
  ASSERT_EQ(notices.size(), 1u) << r.out;
  EXPECT_EQ(notices[0],
            " NOTICE: generation 1, member 2: OUTCAR and CONTCAR gave no energy and relaxed structure that the program "
            "could read, and no reader said why; it counts as a failed run (610612509)")
      << r.out;
  EXPECT_NE(dir.read("results/VELTRIS.log").find(notices[0]), std::string::npos);
}

}  // namespace
