// What a member's stages hand on and what its record starts from: Gaussian's
// checkpoint by the name its templates give, a Gaussian stage cut at MaxTime
// named in the NOTICE of a failure after it, and a member's start recorded
// from the structure the program holds, whatever a job wrote into the copy
// of the start file the program keeps.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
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

// A seeded Gaussian search of three members in dir, two stages each, with the
// templates `first` and `second` and go.sh as the Command.
testing_support::RunResult run_two_stages(const TempDir& dir, const std::string& first, const std::string& second,
                                          const std::string& go) {
  dir.write("input.dat", code(7).input + "ICode = 7\nNumberOfLocalOptim = 2\nCommand = sh go.sh\n");
  dir.write("gsinput_1", first);
  dir.write("gsinput_2", second);
  dir.write("go.sh", go);
  return spoiled_codes::run_seeded(dir);
}

// The run ended well with members 1 and 3 recorded; member 2 failed with the
// run's one NOTICE, holding `notice` (null: member 2 recorded, no NOTICE).
void expect_member_two(const testing_support::RunResult& r, const TempDir& dir, const char* notice) {
  EXPECT_EQ(r.status, 0) << r.out;
  const auto got = testing_support::numbers_after(dir.read("results/struct.dat"), "Energy=");
  ASSERT_EQ(got.size(), 3u) << r.out;
  EXPECT_LT(std::abs(got[0]), 1e5) << r.out;
  EXPECT_LT(std::abs(got[2]), 1e5) << r.out;
  const auto notices = spoiled_codes::notices_by_member(r.out);
  if (!notice) {
    EXPECT_LT(std::abs(got[1]), 1e5) << r.out;
    EXPECT_TRUE(notices.empty()) << r.out;
    return;
  }
  EXPECT_EQ(got[1], 610612509.0) << r.out;
  EXPECT_EQ(notices.size(), 1u) << r.out;
  ASSERT_EQ(notices.count(2), 1u) << r.out;
  EXPECT_NE(notices.at(2)[0].find(notice), std::string::npos) << notices.at(2)[0];
}

// Two Gaussian stages whose templates keep the checkpoint as mol.chk, stage
// 2 going on from it (Geom=Check). Member 2's stage-1 job dies before
// Gaussian starts: its stage 2 must not go on from member 1's mol.chk (it
// would record member 1's molecule); it fails, named, and mol.chk is not
// left behind.
// The same with the Link 0 lines written with blanks around "=" and a "!"
// comment after the name, as Gaussian reads them.
TEST(GaussianCheckpoint, TheOneTheTemplatesNameIsTheMembersOwn) {
  for (const char* chk : {"%chk=mol.chk", "%Chk = mol.chk   ! kept for the next stage"}) {
    SCOPED_TRACE(chk);
    TempDir dir;
    const auto r =
        run_two_stages(dir, std::string(chk) + "\n# opt b3lyp\n\ntitle\n\n0 1\n",
                       std::string(chk) + "\n# opt b3lyp geom=check\n\nstage2\n\n0 1\n",
                       std::string(kCountRuns) + "if [ $n -eq 3 ]; then exit 1; fi\n" + code(7).run + "\n");
    expect_member_two(r, dir, "gsoutput is missing after stage 2");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "mol.chk"));
  }
}

// What the user keeps beside a Gaussian checkpoint is the user's: the old
// checkpoint a template reads with %OldChk (in the run folder or by an
// absolute path outside it) and a folder or file at the bare name of a
// checkpoint given without an extension (%Chk=water, which Gaussian writes
// as water.chk) are there, unchanged, after the run, and so is what stands
// at a checkpoint name that no template gives %Chk (veltris.chk here, read
// with %OldChk or a folder of the user's). water.chk itself is the
// member's: member 2's stage 1 dies before Gaussian starts, and its stage 2
// must not go on from member 1's water.chk.
struct UsersFileRow {
  const char* name;
  bool old_outside;       // the old checkpoint by an absolute path outside the run folder
  bool folder_at_bare;    // a folder holding a file at `users`, else a file
  const char* old_name;   // the old checkpoint's file name
  const char* users;      // where the user's folder or file stands: the bare name, or a name no template gives
};

void PrintTo(const UsersFileRow& r, std::ostream* os) { *os << r.name; }

class GaussianUsersFiles : public testing::TestWithParam<UsersFileRow> {};

TEST_P(GaussianUsersFiles, SurviveTheRunAndOnlyTheMembersCheckpointIsCleared) {
  const UsersFileRow row = GetParam();
  TempDir outside;
  TempDir dir;
  const std::string guess = "the user's reference wavefunction\n";
  const std::filesystem::path old = (row.old_outside ? outside.path() : dir.path()) / row.old_name;
  std::ofstream(old) << guess;
  const std::string users = row.users;
  if (row.folder_at_bare)
    dir.write(users + "/notes.txt", "the user's notes\n");
  else
    dir.write(users, "the user's water\n");
  const auto r = run_two_stages(
      dir, "%OldChk=" + std::string(row.old_outside ? old.string() : row.old_name) +
               "\n%Chk=water\n# opt b3lyp guess=read\n\ntitle\n\n0 1\n",
      "%Chk=water\n# opt b3lyp geom=check\n\nstage2\n\n0 1\n",
      std::string(kCountRuns) + "if [ $n -eq 3 ]; then exit 1; fi\n" + code(7).run + "\n");
  std::ifstream in(old);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), guess);
  if (row.folder_at_bare)
    EXPECT_EQ(dir.read(users + "/notes.txt"), "the user's notes\n");
  else
    EXPECT_EQ(dir.read(users), "the user's water\n");
  EXPECT_EQ(r.out.find("left by"), std::string::npos) << r.out;
  expect_member_two(r, dir, "gsoutput is missing after stage 2");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "water.chk"));
}

INSTANTIATE_TEST_SUITE_P(Runs, GaussianUsersFiles,
                         testing::Values(UsersFileRow{"OldChkInTheRunFolderAndAFolderAtTheBareName", false, true,
                                                      "guess.chk", "water"},
                                         UsersFileRow{"OldChkOutsideAndAFileAtTheBareName", true, false, "guess.chk",
                                                      "water"},
                                         // veltris.chk is no checkpoint of these templates: only read, or a
                                         // folder of the user's.
                                         UsersFileRow{"OldChkNamedVeltrisChk", false, false, "veltris.chk", "water"},
                                         UsersFileRow{"AFolderAtVeltrisChkThatNoTemplateNames", false, true,
                                                      "guess.chk", "veltris.chk"}),
                         [](const testing::TestParamInfo<UsersFileRow>& info) { return std::string(info.param.name); });

// What the user keeps at a checkpoint a template names is no file the
// program may clear: a folder at it (water.chk for %Chk=water), the old
// checkpoint a template reads with %OldChk that a stage's %Chk also names
// (%OldChk=guess.chk with %Chk=guess, or the two names one file through a
// linked folder, as /home may be a link to /data/home), which clearing the
// member's checkpoint would remove, or any file at a %Chk name that no run
// of the program left there, whatever the route does with it (reads it back
// with Guess=Read, Geom=Check, ChkBasis, Guess=TCheck, Restart, or not at
// all). The start is refused, naming it and the template's lines, and the
// user's file is there as it was.
struct RefusedCheckpointRow {
  const char* name;
  const char* users;  // the user's file, relative to the run folder
  const char* first;  // the stage templates
  const char* second;
  const char* error;
  const char* link = nullptr;  // a link to the folder "data" of the run folder, by this name
};

void PrintTo(const RefusedCheckpointRow& r, std::ostream* os) { *os << r.name; }

class GaussianCheckpointRefused : public testing::TestWithParam<RefusedCheckpointRow> {};

TEST_P(GaussianCheckpointRefused, TheStartIsRefusedAndTheUsersFileStays) {
  const RefusedCheckpointRow row = GetParam();
  TempDir dir;
  dir.write(row.users, "the user's file\n");
  if (row.link) std::filesystem::create_directory_symlink("data", dir.path() / row.link);
  const auto r = run_two_stages(dir, row.first, row.second, code(7).run + "\n");
  EXPECT_NE(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(row.error), std::string::npos) << r.out;
  EXPECT_EQ(dir.read(row.users), "the user's file\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "results" / "struct.dat"));
}

// A file of the user's at mol.chk, which both stages name with %Chk, with
// the first stage's route line.
RefusedCheckpointRow users_mol_chk(const char* name, const char* route) {
  return {name, "mol.chk", route, "%Chk=mol.chk\n# opt b3lyp geom=check\n\nstage2\n\n0 1\n",
          "ERROR: 'mol.chk', the checkpoint that \"%Chk=mol.chk\" in 'gsinput_1' names, is there before the run, and "
          "no run of the program left it there"};
}

INSTANTIATE_TEST_SUITE_P(
    Runs, GaussianCheckpointRefused,
    testing::Values(
        RefusedCheckpointRow{"AFolderAtTheCheckpoint", "water.chk/notes.txt",
                             "%chk=veltris.chk\n# opt b3lyp\n\ntitle\n\n0 1\n",
                             "%Chk=water\n# opt b3lyp geom=check\n\nstage2\n\n0 1\n",
                             "ERROR: 'water.chk', the checkpoint that \"%Chk=water\" in 'gsinput_2' names, is a "
                             "directory"},
        RefusedCheckpointRow{"AnOldCheckpointThatAStageAlsoWrites", "guess.chk",
                             "%OldChk=guess.chk\n%Chk=guess\n# opt b3lyp guess=read\n\ntitle\n\n0 1\n",
                             "%Chk=guess\n# opt b3lyp geom=check\n\nstage2\n\n0 1\n",
                             "ERROR: 'guess.chk', which \"%OldChk=guess.chk\" in 'gsinput_1' reads, is also the "
                             "checkpoint that \"%Chk=guess\" in 'gsinput_1' writes"},
        RefusedCheckpointRow{"AnOldCheckpointNamedThroughALinkedFolder", "data/guess.chk",
                             "%OldChk=home/guess.chk\n%Chk=data/guess\n# opt b3lyp guess=read\n\ntitle\n\n0 1\n",
                             "%Chk=data/guess\n# opt b3lyp geom=check\n\nstage2\n\n0 1\n",
                             "ERROR: 'home/guess.chk', which \"%OldChk=home/guess.chk\" in 'gsinput_1' reads, is also "
                             "the checkpoint that \"%Chk=data/guess\" in 'gsinput_1' writes",
                             "home"},
        users_mol_chk("GuessRead", "%Chk=mol.chk\n# opt b3lyp Guess=Read\n\ntitle\n\n0 1\n"),
        users_mol_chk("GeomCheckOnASecondRouteLine", "%Chk=mol.chk\n#p opt b3lyp\n# geom = check\n\ntitle\n\n0 1\n"),
        users_mol_chk("ChkBasis", "%Chk=mol.chk\n# opt b3lyp ChkBasis\n\ntitle\n\n0 1\n"),
        users_mol_chk("GuessTCheck", "%Chk=mol.chk\n# opt b3lyp Guess=TCheck\n\ntitle\n\n0 1\n"),
        users_mol_chk("Restart", "%Chk=mol.chk\n# Restart\n\n"),
        users_mol_chk("ARouteThatReadsNoCheckpoint", "%Chk=mol.chk\n# opt b3lyp\n\ntitle\n\n0 1\n")),
    [](const testing::TestParamInfo<RefusedCheckpointRow>& info) { return std::string(info.param.name); });

// A Command whose `stop`-th run, once Gaussian wrote the member's
// checkpoint, stops the run (SIGTERM to the process the run lock names).
std::string checkpoint_then_stop(int stop) {
  return std::string(kCountRuns) + code(7).run + "\nif [ $n -eq " + std::to_string(stop) +
         " ]; then kill -TERM $(cat results/veltris.lock); sleep 60; fi\n";
}

// The checkpoint a run stopped inside a member's stages left is the
// program's own: a new start and a pick-up in the folder go on over it (it
// is removed before their first member, and with it its record). Two
// generations of three members of two stages: six runs each.
TEST(GaussianCheckpoint, OneAStoppedRunLeftIsTheProgramsOwn) {
  TempDir dir;
  const std::string first = "%Chk=mol.chk\n# opt b3lyp\n\ntitle\n\n0 1\n";
  const std::string second = "%Chk=mol.chk\n# opt b3lyp geom=check\n\nstage2\n\n0 1\n";
  std::string input = code(7).input;
  input.replace(input.find("MaxStep = 1"), 11, "MaxStep = 2");
  input += "ICode = 7\nNumberOfLocalOptim = 2\nCommand = sh go.sh\n";
  dir.write("gsinput_1", first);
  dir.write("gsinput_2", second);
  // Member 2's first stage in generation 1, then again in generation 2.
  for (const int stop : {3, 9}) {
    dir.write("input.dat", input);
    dir.write("go.sh", checkpoint_then_stop(stop));
    std::filesystem::remove(dir.path() / "runs.log");
    const auto r = spoiled_codes::run_seeded(dir);
    ASSERT_EQ(r.status, 128 + 15) << r.out;
    ASSERT_TRUE(std::filesystem::is_regular_file(dir.path() / "mol.chk"));
    ASSERT_EQ(dir.read("runs.log").size(), 2u * static_cast<size_t>(stop)) << r.out;
  }
  dir.write("input.dat", input + "PickUp = T\nPickStep = 1\n");
  dir.write("go.sh", code(7).run + "\n");
  const auto r = spoiled_codes::run_seeded(dir);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "mol.chk"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "results/veltris.checkpoints"));
}

// An old checkpoint that an earlier stage of the member writes (stage 2
// reading stage 1's a.chk) is the member's own: the run goes on.
TEST(GaussianCheckpoint, AnOldCheckpointAnEarlierStageWroteIsTheMembersOwn) {
  TempDir dir;
  const auto r = run_two_stages(dir, "%chk=a\n# opt b3lyp\n\ntitle\n\n0 1\n",
                                "%OldChk=a.chk\n%chk=b\n# opt b3lyp geom=check\n\nstage2\n\n0 1\n",
                                code(7).run + "\n");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("old checkpoint"), std::string::npos) << r.out;
}

// A Gaussian stage that stops at its step limit (Opt=(MaxCycles=N): "Number
// of steps exceeded", then the error termination of link 9999) with the
// member's molecule in its listing and checkpoint: a stage before the last
// goes on from it, as PWscf's does; the last stage's is no relaxed result and
// fails its member, named, as PWscf's last stage out of steps does. A stage
// that stopped on another error fails its member naming the file and the
// stage. Member 2's stage 1 (the third run) or stage 2 (the fourth) stops so.
struct StopRow {
  const char* name;
  int run;             // the run that stops: 3 is member 2's stage 1, 4 its stage 2
  const char* flag;    // the stand-in's flag for it
  const char* spoil;   // a shell command after the stand-in's run of it
  const char* notice;  // what member 2's NOTICE holds; null: member 2 recorded, no NOTICE
};

void PrintTo(const StopRow& r, std::ostream* os) { *os << r.name; }

class GaussianStageStop : public testing::TestWithParam<StopRow> {};

TEST_P(GaussianStageStop, GoesOnOnlyFromAStepLimitWithTheMembersMolecule) {
  const StopRow row = GetParam();
  TempDir dir;
  const std::string when = "if [ $n -eq " + std::to_string(row.run) + " ]; then ";
  const auto r = run_two_stages(dir, "%chk=veltris.chk\n# opt=(maxcycles=20) b3lyp\n\ntitle\n\n0 1\n",
                                "%chk=veltris.chk\n# opt b3lyp geom=check\n\nstage2\n\n0 1\n",
                                std::string(kCountRuns) + when + "echo '" + row.flag + "' >> gsinput; fi\n" +
                                    code(7).run + "\n" + when + row.spoil + "; fi\n");
  expect_member_two(r, dir, row.notice);
  // Member 2 ran its stage 2 unless its stage 1 failed.
  EXPECT_EQ(dir.read("runs.log"), row.run == 3 && row.notice ? "1\n2\n3\n4\n5\n" : "1\n2\n3\n4\n5\n6\n") << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Stops, GaussianStageStop,
    testing::Values(
        StopRow{"StageOneAtItsStepLimit", 3, "fake steplimit", ":", nullptr},
        StopRow{"StageOneOnAnotherError", 3, "fake errorstop", ":",
                "gsoutput of stage 1, which stage 2 would go on from, never reached Gaussian's closing \"Normal "
                "termination\""},
        // Stage 1's listing at its step limit without the last atom row of
        // its last orientation block.
        StopRow{"StageOneAtItsStepLimitShortOfAnAtom", 3, "fake steplimit",
                "/usr/bin/python3 -c \"L = open('gsoutput').readlines(); "
                "h = max(i for i, l in enumerate(L) if 'orientation:' in l); "
                "j = next(i for i in range(h + 5, len(L)) if '---' in L[i]); del L[j - 1]; "
                "open('gsoutput', 'w').write(''.join(L))\"",
                "gsoutput of stage 1, which stage 2 would go on from, counts the atoms '2 1' where the member has "
                "'2 2' (Mg O)"},
        // As many atoms as the member's, of other counts per species (the
        // first O of the last block made Mg): the one rule of a carried
        // structure's atoms, per species, in its words.
        StopRow{"StageOneAtItsStepLimitOfOtherCountsPerSpecies", 3, "fake steplimit",
                "/usr/bin/python3 -c \"L = open('gsoutput').readlines(); "
                "h = max(i for i, l in enumerate(L) if 'orientation:' in l); "
                "j = next(i for i in range(h + 5, len(L)) if L[i].split()[1:2] == ['8']); "
                "L[j] = L[j].replace(' 8 ', '12 ', 1); open('gsoutput', 'w').write(''.join(L))\"",
                "gsoutput of stage 1, which stage 2 would go on from, counts the atoms '3 1' where the member has "
                "'2 2' (Mg O)"},
        StopRow{"TheLastStageAtItsStepLimit", 4, "fake steplimit", ":",
                "gsoutput says \"-- Number of steps exceeded, NStep= 20\": Gaussian stopped before its optimization "
                "converged"}),
    [](const testing::TestParamInfo<StopRow>& info) { return std::string(info.param.name); });

// Member 2's Gaussian stage 1 runs past MaxTime and is cut; stage 2 goes on
// and its job fails before Gaussian starts. The member's NOTICE says that
// stage 1 was cut at MaxTime, not only that stage 2 wrote nothing. The
// other members' stand-in runs finish well within MaxTime on a busy machine.
TEST(GaussianMaxTime, AStageCutBeforeTheFailureIsNamedInTheNotice) {
  const Code& c = code(7);
  TempDir dir;
  dir.write("input.dat", c.input + "ICode = 7\nNumberOfLocalOptim = 2\nMaxTime = 20\nCommand = sh go.sh\n");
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
  EXPECT_NE(notice.find("stage 1 was cut at MaxTime = 20 s"), std::string::npos) << notice;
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
