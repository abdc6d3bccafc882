// What a member's stages hand on and what its record starts from: Gaussian's
// checkpoint by the name its templates give, a Gaussian stage cut at MaxTime
// named in the NOTICE of a failure after it, and a member's start recorded
// from the structure the program holds, whatever a job wrote into the copy
// of the start file the program keeps.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/spoiled_codes.h"
#include "support/result_text.h"
#include "support/run_program.h"
#include "support/tempdir.h"

namespace {

using spoiled_codes::Code;
using testing_support::TempDir;

const Code& code(int icode) { return spoiled_codes::codes()[static_cast<size_t>(icode - 1)]; }

// The Command's first lines: n counts the runs (member m's stage k is run
// (m - 1) * stages + k).
const char* const kCountRuns = "n=$(( $(cat runs.log 2>/dev/null | wc -l) + 1 ))\necho $n >> runs.log\n";

// Two Gaussian stages whose templates keep the checkpoint as mol.chk, stage
// 2 going on from it (Geom=Check). Member 2's stage-1 job dies before
// Gaussian starts: its stage 2 must not go on from member 1's mol.chk (it
// would record member 1's molecule); it fails, named, and mol.chk is not
// left behind.
TEST(GaussianCheckpoint, TheOneTheTemplatesNameIsTheMembersOwn) {
  const Code& c = code(7);
  TempDir dir;
  dir.write("input.dat", c.input + "ICode = 7\nNumberOfLocalOptim = 2\nCommand = sh go.sh\n");
  dir.write("gsinput_1", "%chk=mol.chk\n# opt b3lyp\n\ntitle\n\n0 1\n");
  dir.write("gsinput_2", "%Chk=mol.chk\n# opt b3lyp geom=check\n\nstage2\n\n0 1\n");
  dir.write("go.sh", std::string(kCountRuns) + "if [ $n -eq 3 ]; then exit 1; fi\n" + c.run + "\n");
  const auto r = spoiled_codes::run_seeded(dir);
  EXPECT_EQ(r.status, 0) << r.out;
  const auto got = testing_support::numbers_after(dir.read("results/struct.dat"), "Energy=");
  ASSERT_EQ(got.size(), 3u) << r.out;
  EXPECT_LT(std::abs(got[0]), 1e5) << r.out;
  EXPECT_EQ(got[1], 610612509.0) << r.out;
  EXPECT_LT(std::abs(got[2]), 1e5) << r.out;
  const auto notices = spoiled_codes::notices_by_member(r.out);
  ASSERT_EQ(notices.count(2), 1u) << r.out;
  EXPECT_NE(notices.at(2)[0].find("gsoutput is missing after stage 2"), std::string::npos) << notices.at(2)[0];
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "mol.chk"));
}

// Member 2's Gaussian stage 1 runs past MaxTime and is cut; stage 2 goes on
// and its job fails before Gaussian starts. The member's NOTICE says that
// stage 1 was cut at MaxTime, not only that stage 2 wrote nothing.
TEST(GaussianMaxTime, AStageCutBeforeTheFailureIsNamedInTheNotice) {
  const Code& c = code(7);
  TempDir dir;
  dir.write("input.dat", c.input + "ICode = 7\nNumberOfLocalOptim = 2\nMaxTime = 1\nCommand = sh go.sh\n");
  for (const auto& [name, content] : c.files(2)) dir.write(name, content);
  dir.write("go.sh", std::string(kCountRuns) + "if [ $n -eq 3 ]; then exec sleep 60; fi\nif [ $n -eq 4 ]; then exit 1; fi\n" +
                         c.run + "\n");
  const auto r = spoiled_codes::run_seeded(dir);
  EXPECT_EQ(r.status, 0) << r.out;
  const auto got = testing_support::numbers_after(dir.read("results/struct.dat"), "Energy=");
  ASSERT_EQ(got.size(), 3u) << r.out;
  EXPECT_EQ(got[1], 610612509.0) << r.out;
  const auto notices = spoiled_codes::notices_by_member(r.out);
  ASSERT_EQ(notices.count(2), 1u) << r.out;
  const std::string& notice = notices.at(2)[0];
  EXPECT_NE(notice.find("gsoutput is missing after stage 2"), std::string::npos) << notice;
  EXPECT_NE(notice.find("stage 1 was cut at MaxTime = 1 s"), std::string::npos) << notice;
}

// A job that writes into the copy the program keeps of the member's start
// (siesta.STRUCT_IN.bak, POSCAR.bak, dftb.gen.bak, cp2k.inp.ini) changes
// nothing of what is recorded as the start: pso_ini_1 and struct.dat are
// those of the same seeded run without it.
struct HeldStartRow {
  int icode;
  const char* spoil;  // the job's last line: it writes into the program's copy of the start
};

void PrintTo(const HeldStartRow& r, std::ostream* os) { *os << code(r.icode).name; }

class HeldStart : public testing::TestWithParam<HeldStartRow> {};

TEST_P(HeldStart, AJobsTextInTheCopyOfTheStartIsNotRecorded) {
  const HeldStartRow row = GetParam();
  const Code& c = code(row.icode);
  const auto run = [&](bool overwrite) {
    TempDir dir;
    dir.write("input.dat", c.input + "ICode = " + std::to_string(c.icode) + "\nNumberOfLocalOptim = 1\nCommand = sh go.sh\n");
    for (const auto& [name, content] : c.files(1)) dir.write(name, content);
    std::string go = std::string(kCountRuns) + c.run + "\n";
    if (overwrite) go += "if [ $n -eq 1 ]; then " + std::string(row.spoil) + "; fi\n";
    dir.write("go.sh", go);
    const auto r = spoiled_codes::run_seeded(dir);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("NOTICE"), std::string::npos) << r.out;
    return std::vector<std::string>{dir.read("results/pso_ini_1"), dir.read("results/struct.dat"), r.out};
  };
  const auto control = run(false);
  const auto spoiled = run(true);
  EXPECT_EQ(spoiled[0], control[0]) << "pso_ini_1";
  EXPECT_EQ(spoiled[1], control[1]) << "struct.dat";
}

INSTANTIATE_TEST_SUITE_P(Codes, HeldStart,
                         testing::Values(HeldStartRow{2, "cat siesta.STRUCT_OUT > siesta.STRUCT_IN.bak"},
                                         HeldStartRow{1, "cat CONTCAR > POSCAR.bak"},
                                         HeldStartRow{8, "cat geom.out.gen > dftb.gen.bak"},
                                         // The first atom's x, moved within the box.
                                         HeldStartRow{6, "sed -i '6s/ 0\\./ 0.5/' cp2k.inp.ini"}),
                         [](const testing::TestParamInfo<HeldStartRow>& info) {
                           return std::string(code(info.param.icode).name);
                         });

}  // namespace
