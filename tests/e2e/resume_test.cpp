// Stopping, resuming and sharing a directory, with veltris.x as a separate
// process: pick-up checks and records, stop signals, the run lock, and a run
// killed outright whose external code goes on writing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "support/background.h"
#include "support/quoting.h"
#include "support/result_text.h"
#include "support/run_program.h"
#include "support/si_lammps.h"
#include "support/stand_in.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;
using testing_support::Background;
using testing_support::run_veltris_seeded;
using testing_support::TempDir;
using testing_support::stand_in;

namespace {

using testing_support::count_in;
using testing_support::kSiLammpsExample;
using testing_support::si8_input;
using testing_support::lines_of;
const std::string kLammps = "lmp -in lammps.in -screen none";

// How often each running number stands in the archive.
std::vector<int> record_counts(const std::string& archive, int total) {
  std::vector<int> c(total + 1, 0);
  std::istringstream in(archive);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("            nstruct=", 0) == 0) {
      const int n = std::stoi(line.substr(20));
      if (n >= 1 && n <= total) ++c[n];
      else ++c[0];
    }
  return c;
}

// Every run of these tests, in the background or not, draws from this seed:
// most of them need their one or two LAMMPS members to relax, and a member
// drawn from the clock may end far from zero pressure and be recorded as
// failed, which would stop a run before the event a test waits for. The seed
// goes to each run alone, never into the tests' own environment.
constexpr unsigned kSeed = 1;

// What a run is waited for (its job started, a file written) happens within a
// few seconds on an idle machine; the bound only ends a test whose event never
// comes, so it is set far above that, for a loaded or sanitizer-built run.
constexpr double kEventBound = 240;

bool wait_for_file(const fs::path& p, double seconds) {
  const auto t0 = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - t0 < std::chrono::duration<double>(seconds)) {
    std::error_code ec;
    if (fs::exists(p, ec) && fs::file_size(p, ec) > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// True once no live process has this pid (an unreaped zombie counts as gone).
bool gone(pid_t pid, double seconds) {
  const auto t0 = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - t0 < std::chrono::duration<double>(seconds)) {
    if (kill(pid, 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string a, b, state;
    stat >> a >> b >> state;
    if (state == "Z") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

pid_t read_pid(const fs::path& p) {
  std::ifstream in(p);
  pid_t pid = -1;
  in >> pid;
  return pid;
}

// A command that starts a long-running grandchild (as a real code would run
// under the user's shell line), notes its pid and waits for it. It runs far
// longer than kEventBound, so that a grandchild that outlived a stop is seen.
const std::string kHang = "sleep 600 & echo $! > child.pid; wait";

// Runs veltris.x in dir in the background until its command hangs (the hang
// writes child.pid), then stops it with `sig`.
void stop_at_the_hang(const TempDir& dir, int sig = SIGTERM) {
  Background run(dir.path(), kSeed);
  ASSERT_TRUE(wait_for_file(dir.path() / "child.pid", kEventBound)) << dir.read("out.txt");
  kill(run.pid, sig);
  ASSERT_EQ(run.wait(kEventBound), 128 + sig);
}

// A search of two generations of three LAMMPS members whose first `relaxed`
// runs relax and whose next one hangs until it is stopped by `sig`.
void stop_after_runs(const TempDir& dir, int relaxed, int sig) {
  fs::copy_file(kSiLammpsExample + "/lammps.in", dir.path() / "lammps.in");
  dir.write("go.sh", "echo run >> runs.log\nif [ $(wc -l < runs.log) -le " + std::to_string(relaxed) + " ]; then " +
                         kLammps + "; else " + kHang + "; fi\n");
  dir.write("input.dat", si8_input(3, 2, "sh go.sh"));
  stop_at_the_hang(dir, sig);
}

}  // namespace

// A pick-up keeps the records of the generations it picks up as they were
// written and appends the generations it runs; a second pick-up of the same
// generation takes the later records out of the file (kept aside whole), so
// every member is recorded once. A pick-up whose files are not whole stops
// before it writes anything.
TEST(Resume, PickUpChecksItsFilesFirstAndRecordsEachMemberOnce) {
  TempDir dir;
  fs::copy_file(kSiLammpsExample + "/lammps.in", dir.path() / "lammps.in");
  dir.write("input.dat", si8_input(2, 2, kLammps));
  ASSERT_EQ(run_veltris_seeded(dir.path(), kSeed).status, 0);
  const std::string two = dir.read("results/struct.dat");
  dir.write("input.dat", si8_input(2, 3, kLammps) + "PickUp = T\nPickStep = 2\n");
  for (int retry = 1; retry <= 2; ++retry) {
    SCOPED_TRACE("pick-up " + std::to_string(retry));
    const auto r = run_veltris_seeded(dir.path(), kSeed);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(" Picked up at generation 2 (PickUp = T, PickStep = 2): generation 1 stands as recorded "
                         "and generation 2 is read back"),
              std::string::npos)
        << r.out;
    const std::string archive = dir.read("results/struct.dat");
    EXPECT_EQ(archive.substr(0, two.size()), two);
    EXPECT_EQ(record_counts(archive, 6), (std::vector<int>{0, 1, 1, 1, 1, 1, 1}));
  }
  // The first pick-up's generation 3 went aside with the file it stood in.
  EXPECT_EQ(record_counts(dir.read("results/struct.dat.old1"), 6), (std::vector<int>{0, 1, 1, 1, 1, 1, 1}));
  EXPECT_FALSE(fs::exists(dir.path() / "results/struct.dat.old2"));
  dir.write("input.dat", si8_input(2, 2, kLammps) + "PickUp = T\nPickStep = 2\n");
  const std::string archive = dir.read("results/struct.dat");

  // Generation 2 cut short: one of two blocks in its optimised file.
  const std::string opt2 = dir.read("results/pso_opt_2");
  dir.write("results/pso_opt_2", opt2.substr(0, opt2.size() / 2 + 10));
  for (int retry = 0; retry < 2; ++retry) {
    const auto r = run_veltris_seeded(dir.path(), kSeed);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("ERROR: PickStep = 2 names a generation that is not whole"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("results/pso_opt_2 holds 1 of 2 whole blocks; the last complete generation is 3 "
                         "(PickStep = 3)"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(dir.read("results/struct.dat"), archive);
  }
  dir.write("results/pso_opt_2", opt2);

  // A cut list of local bests, the one the picked generation reads back (the
  // lists after generation 1): the pick-up stops before the archive is touched.
  const std::string list = dir.read("results/Local_Structure_List_1.dat");
  dir.write("results/Local_Structure_List_1.dat", list.substr(0, list.size() / 2));
  for (int retry = 0; retry < 2; ++retry) {
    const auto r = run_veltris_seeded(dir.path(), kSeed);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("cannot read 'results/Local_Structure_List_1.dat'"), std::string::npos) << r.out;
    EXPECT_EQ(dir.read("results/struct.dat"), archive);
    EXPECT_FALSE(fs::exists(dir.path() / "results/struct.dat.old2"));
  }
  dir.write("results/Local_Structure_List_1.dat", list);

  // What stands where another writer once put its new copy is no obstacle
  // and is left alone: every whole-file write has a temporary of its own.
  dir.write("results/pso_sor_2.new/kept", "x");
  const auto r = run_veltris_seeded(dir.path(), kSeed);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(dir.read("results/pso_sor_2.new/kept"), "x");
}

// SIGINT, SIGTERM and SIGHUP stop the run at once: the command's whole group
// is ended, nothing is half written and the message says how to go on.
TEST(Resume, StopSignalsEndTheRunningCommandAndSayWhereTheRunStopped) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    TempDir dir;
    dir.write("input.dat", si8_input(2, 1, kHang));
    Background run(dir.path(), kSeed);
    ASSERT_TRUE(wait_for_file(dir.path() / "child.pid", kEventBound));
    const pid_t child = read_pid(dir.path() / "child.pid");
    ASSERT_GT(child, 0);
    kill(run.pid, sig);
    EXPECT_EQ(run.wait(kEventBound), 128 + sig);
    EXPECT_TRUE(gone(child, kEventBound)) << "the external code outlived the program";
    const std::string out = dir.read("out.txt");
    const std::string name = sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGHUP";
    EXPECT_NE(out.find(" Stopped by " + name + " in generation 1"), std::string::npos) << out;
    EXPECT_NE(out.find("No generation is complete in results/"), std::string::npos) << out;
    EXPECT_NE(dir.read("results/VELTRIS.log").find(" Stopped by " + name), std::string::npos);
    EXPECT_FALSE(fs::exists(dir.path() / "results/pso_opt_1")) << "no block of the stopped member";
    EXPECT_FALSE(fs::exists(dir.path() / "results/veltris.lock"));
  }
}

// A stop in generation 2 points at generation 1, and the pick-up it names
// finishes the search with every record once.
TEST(Resume, AStoppedRunGoesOnFromThePickUpItNames) {
  TempDir dir;
  fs::copy_file(kSiLammpsExample + "/lammps.in", dir.path() / "lammps.in");
  dir.write("run.sh", "if [ -e gen1 ]; then " + kHang + "; fi; touch gen1; " + kLammps + "\n");
  dir.write("input.dat", si8_input(1, 2, "sh run.sh"));
  Background run(dir.path(), kSeed);
  ASSERT_TRUE(wait_for_file(dir.path() / "child.pid", kEventBound));
  kill(run.pid, SIGTERM);
  ASSERT_EQ(run.wait(kEventBound), 128 + SIGTERM);
  const std::string out = dir.read("out.txt");
  EXPECT_NE(out.find("Stopped by SIGTERM in generation 2"), std::string::npos) << out;
  EXPECT_NE(out.find(" Generation 1 is complete in results/: to go on, change the lines PickUp and PickStep of "
                     "input.dat to PickUp = T and PickStep = 1 (add "
                     "them where it has none; a line added below one that is there is not read) and start again.\n"),
            std::string::npos)
      << out;
  // Stopped inside its last generation, the run does not end as a finished one.
  EXPECT_EQ(dir.read("results/VELTRIS.log").find("  Step :   3"), std::string::npos) << dir.read("results/VELTRIS.log");
  EXPECT_EQ(out.find(" step=           3"), std::string::npos) << out;
  dir.write("input.dat", si8_input(1, 2, kLammps) + "PickUp = T\nPickStep = 1\n");
  const auto r = run_veltris_seeded(dir.path(), kSeed);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(record_counts(dir.read("results/struct.dat"), 2), (std::vector<int>{0, 1, 1}));
  EXPECT_TRUE(r.out.ends_with("\n step=           3\n")) << r.out;
}

namespace {

bool is_mark(const std::string& line) { return line.rfind(" Replaced: ", 0) == 0; }

}  // namespace

// A run whose member 1 of generation 2 fails and that is stopped during member
// 2, then picked up at generation 1 as the stop says: the log keeps every line
// the stopped start wrote, marks where its generation 2 begins as replaced
// (its NOTICE that member 1 failed no longer holds: that member relaxed when
// generation 2 ran again) and says where the run picked up. A second pick-up
// of the same generation marks the first pick-up's generation 2 too, and no
// part twice.
TEST(Resume, APickedUpRunsLogSaysWhereItPickedUpAndMarksWhatItReplaces) {
  TempDir dir;
  fs::copy_file(kSiLammpsExample + "/lammps.in", dir.path() / "lammps.in");
  dir.write("go.sh", "echo run >> runs.log\nn=$(wc -l < runs.log)\nif [ $n -le 3 ]; then " + kLammps +
                         "; elif [ $n -ge 5 ]; then " + kHang + "; fi\n");
  dir.write("input.dat", si8_input(3, 2, "sh go.sh"));
  ASSERT_NO_FATAL_FAILURE(stop_at_the_hang(dir));
  const std::string stopped = dir.read("results/VELTRIS.log");
  const std::string failed = "generation 2, member 1";
  ASSERT_EQ(count_in(stopped, "counts as a failed run"), 1) << stopped;
  ASSERT_NE(stopped.find(failed), std::string::npos) << stopped;
  ASSERT_NE(stopped.find("PickStep = 1"), std::string::npos) << stopped;

  dir.write("input.dat", si8_input(3, 2, kLammps) + "PickUp = T\nPickStep = 1\n");
  auto r = run_veltris_seeded(dir.path(), kSeed);
  ASSERT_EQ(r.status, 0) << r.out;
  // The member that failed in the stopped start relaxed this time.
  ASSERT_EQ(dir.read("results/pso_sor_2").find("610612509"), std::string::npos) << dir.read("results/pso_sor_2");
  const std::string said = " Picked up at generation 1 (PickUp = T, PickStep = 1): generation 1 is read back from "
                           "results/ without running its code; generation 2 is made and run again. What earlier "
                           "starts logged of generations 2 and later is marked \"Replaced\" where it begins, above.";
  EXPECT_EQ(count_in(r.out, said), 1) << r.out;
  const std::string log = dir.read("results/VELTRIS.log");
  EXPECT_EQ(count_in(log, said), 1) << log;

  const auto check = [&](const std::string& before, const std::string& after, int marks) {
    // Every line that was there stays, in its order; only marks are added.
    const auto a = lines_of(after);
    std::vector<std::string> b, kept;
    for (const auto& l : lines_of(before))
      if (!is_mark(l)) b.push_back(l);
    for (size_t i = 0; i < a.size() && kept.size() < b.size(); ++i)
      if (!is_mark(a[i])) kept.push_back(a[i]);
    EXPECT_EQ(kept, b);
    // Each mark stands right before a step line of generation 2, and each
    // start's step line of generation 2 but the last start's is marked.
    int seen = 0;
    for (size_t i = 0; i < a.size(); ++i) {
      if (is_mark(a[i])) {
        ++seen;
        EXPECT_EQ(a[i],
                  " Replaced: a later start picked this run up at generation 1 (PickStep = 1); what this start "
                  "logged from here to its end, of generations 2 and later, no longer holds: that start's lines "
                  "below replace it.");
        ASSERT_LT(i + 1, a.size());
        EXPECT_EQ(a[i + 1], "  Step :   2");
      }
    }
    EXPECT_EQ(seen, marks) << after;
    // The stopped start's NOTICE stands after its mark.
    const size_t mark = after.find(" Replaced: "), notice = after.find(failed);
    EXPECT_LT(mark, notice) << after;
  };
  check(stopped, log, 1);

  // Picked up at 1 again: the first pick-up's generation 2 is replaced too.
  r = run_veltris_seeded(dir.path(), kSeed);
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string again = dir.read("results/VELTRIS.log");
  check(log, again, 2);
  EXPECT_EQ(count_in(again, said), 2) << again;
}

TEST(Resume, OneRunAtATimeInADirectory) {
  TempDir dir;
  dir.write("input.dat", si8_input(1, 1, kHang));
  Background first(dir.path(), kSeed);
  ASSERT_TRUE(wait_for_file(dir.path() / "child.pid", kEventBound));
  const auto second = run_veltris_seeded(dir.path(), kSeed);
  EXPECT_EQ(second.status, 1);
  EXPECT_NE(second.out.find("ERROR: another run is working in this directory"), std::string::npos) << second.out;
  EXPECT_NE(second.out.find("process " + std::to_string(first.pid) + " holds results/veltris.lock"),
            std::string::npos)
      << second.out;
  EXPECT_NE(second.out.find(fs::canonical(dir.path()).string() + "/results"), std::string::npos);
  // The first run's directory was not moved aside or written by the second.
  EXPECT_FALSE(fs::exists(dir.path() / "results1"));
  EXPECT_EQ(count_in(dir.read("results/VELTRIS.log"), "Program VELTRIS"), 1);
  kill(first.pid, SIGTERM);
  EXPECT_EQ(first.wait(kEventBound), 128 + SIGTERM);
}

// SIGKILL cannot be caught: the external code outlives the program and writes
// its outputs later. The next start takes over the dead run's lock, and its
// members never take those outputs for their own.
TEST(Resume, AfterSigkillTheOrphansOutputsAreNeverRead) {
  TempDir dir;
  fs::copy_file(kSiLammpsExample + "/lammps.in", dir.path() / "lammps.in");
  dir.write("input.dat", si8_input(1, 1, "echo $$ > child.pid; sleep 1; " + kLammps));
  {
    Background run(dir.path(), kSeed);
    ASSERT_TRUE(wait_for_file(dir.path() / "child.pid", kEventBound));
    kill(run.pid, SIGKILL);
    run.wait(5);
  }
  ASSERT_TRUE(wait_for_file(dir.path() / "relax.lammpstrj", kEventBound)) << "the orphaned LAMMPS run did not finish";
  ASSERT_TRUE(gone(read_pid(dir.path() / "child.pid"), kEventBound));
  dir.write("input.dat", si8_input(1, 1, "true"));
  const auto r = run_veltris_seeded(dir.path(), kSeed);
  EXPECT_EQ(r.status, 1) << r.out;  // nothing relaxed in this run
  EXPECT_NE(r.out.find(" NOTICE: taking over the lock of "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(", which has ended"), std::string::npos) << r.out;
  EXPECT_EQ(dir.read("results/pso_opt_1").rfind("610612509\n", 0), 0u);
}

// ---------------------------------------------- a stop inside a generation

namespace {

struct CodeCase {
  int icode;
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // the stage templates
  bool cluster;
};

const std::string kCp2kTemplate = std::string(VELTRIS_SOURCE_DIR) + "/tests/fixtures/relax/cp2k/lj_ar.inp";

const CodeCase kEveryCode[] = {
    {1, "VASP", {{"INCAR_1", "IBRION = 2\n"}, {"POTCAR", "PAW Si\n"}}, false},
    {2, "SIESTA", {{"sinput_1", "SystemLabel siesta\nMD.TypeOfRun CG\n"}}, false},
    {3, "GULP", {{"ginput_1", "species\nSi core 0.0\n"}}, false},
    {4, "PWscf", {{"pw_input_1", "&CONTROL\n/\n&SYSTEM\n/\n&ELECTRONS\n/\nATOMIC_SPECIES\n Si 28.086 Si.UPF\n"}}, false},
    {5, "CASTEP", {{"cinput_1", "kpoints_mp_spacing 0.07\n"}, {"castep.param_1", "task : geometryoptimization\n"}},
     false},
    {6, "CP2K", {}, true},
    {7, "Gaussian", {{"gsinput_1", "%chk=veltris.chk\n# opt hf/3-21g\n\ntitle\n\n0 1\n"}}, false},
    {8, "DFTB+",
     {{"dftb_in_1.hsd", "Geometry = GenFormat {\n  <<< \"dftb.gen\"\n}\nHamiltonian = DFTB {\n####\n}\n#####\n"}},
     false},
    {9, "LAMMPS", {}, false},
};

std::string code_input(const CodeCase& c, int pop, const std::string& command) {
  std::string t = "SystemName = Si\nNumberOfSpecies = 1\nNameOfAtoms = Si\nNumberOfAtoms = 2\nNumberOfFormula = 1 1\n"
                  "Volume = 40.0\n@DistanceOfIon\n2.0\nPopSize = " +
                  std::to_string(pop) + "\nMaxStep = 2\nNumberOfLbest = 1\nKgrid = 0.12 0.06\nICode = " +
                  std::to_string(c.icode) + "\nNumberOfLocalOptim = 1\nCommand = " + command + "\n";
  if (c.cluster) t += "Cluster = T\nVacancy = 10 10 10\n";
  return t;
}

void PrintTo(const CodeCase& c, std::ostream* os) { *os << c.name; }

class EveryCode : public testing::TestWithParam<CodeCase> {};

}  // namespace

// A run stopped while the second of two members ran holds one block per file:
// generation 1 is not complete for any code, so the stop names no pick-up and
// a pick-up of it is refused. Once PopSize is one, the same block makes a
// whole generation, read like any other: its only member failed, so the run
// stops there with the all-failed message.
TEST_P(EveryCode, AStopInsideAGenerationLeavesItIncomplete) {
  const CodeCase& c = GetParam();
  TempDir dir;
  for (const auto& [name, text] : c.files) dir.write(name, text);
  if (c.cluster) fs::copy_file(kCp2kTemplate, dir.path() / "cp2k.inp_1");
  // The first member's run writes nothing (it fails); the second hangs.
  dir.write("go.sh", "if [ -e first.done ]; then " + kHang + "; fi; touch first.done\n");
  dir.write("input.dat", code_input(c, 2, "sh go.sh"));
  ASSERT_NO_FATAL_FAILURE(stop_at_the_hang(dir));
  const std::string out = dir.read("out.txt");
  EXPECT_NE(out.find("No generation is complete in results/"), std::string::npos) << out;
  EXPECT_EQ(out.find("PickStep"), std::string::npos) << out;

  dir.write("input.dat", code_input(c, 2, "true") + "PickUp = T\nPickStep = 1\n");
  auto r = run_veltris_seeded(dir.path(), kSeed);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("ERROR: PickStep = 1 names a generation that is not whole"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("holds 1 of 2 whole blocks; no generation in results/ is complete"), std::string::npos)
      << r.out;

  dir.write("input.dat", code_input(c, 1, "true") + "PickUp = T\nPickStep = 1\n");
  r = run_veltris_seeded(dir.path(), kSeed);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.find("not whole"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ERROR: every member of generation 1 failed"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Code: ICode = " + std::to_string(c.icode) + " (" + c.name + ")"), std::string::npos)
      << r.out;
}

INSTANTIATE_TEST_SUITE_P(Resume, EveryCode, testing::ValuesIn(kEveryCode),
                         [](const testing::TestParamInfo<CodeCase>& i) {
                           std::string n = i.param.name;
                           if (n == "DFTB+") n = "DFTB";
                           return n;
                         });

namespace {

// Every file under results/ with its content, the run log too.
std::map<std::string, std::string> results_files(const TempDir& dir) {
  std::map<std::string, std::string> m;
  for (const auto& e : fs::recursive_directory_iterator(dir.path() / "results")) {
    const std::string name = fs::relative(e.path(), dir.path()).string();
    if (e.is_regular_file()) m[name] = dir.read(name);
  }
  return m;
}

// A pick-up refused framed, saying why, with results/ as it was: its log
// too, which gets no banner, "Step :" line or error of the refused start.
void expect_refused(const TempDir& dir, const testing_support::RunResult& r, const std::string& headline,
                                   const std::string& detail, const std::map<std::string, std::string>& before) {
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("+-----"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(headline), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(detail), std::string::npos) << r.out;
  EXPECT_EQ(results_files(dir), before);
}

// The pick-up of `step` with the run's PopSize (3) up to generation `last`
// keeps the archive as it was and records every member of every generation
// once; it says what it runs (`said`) and ends on the number past `last`.
void expect_picked_up(const TempDir& dir, int step, int last, const std::string& said) {
  const std::string kept = dir.read("results/struct.dat");
  dir.write("input.dat", si8_input(3, last, kLammps) + "PickUp = T\nPickStep = " + std::to_string(step) + "\n");
  const auto r = run_veltris_seeded(dir.path(), kSeed);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(" without running its code; " + said), std::string::npos) << r.out;
  EXPECT_TRUE(dir.read("results/VELTRIS.log").ends_with("\n  Step :   " + std::to_string(last + 1) + "\n"))
      << dir.read("results/VELTRIS.log");
  const std::string archive = dir.read("results/struct.dat");
  EXPECT_EQ(archive.substr(0, kept.size()), kept);
  std::vector<int> once(3 * last + 1, 1);
  once[0] = 0;
  EXPECT_EQ(record_counts(archive, 3 * last), once);
}

}  // namespace

// The archive numbers its records by PopSize and a pick-up re-reads PopSize
// members of the picked generation: with another PopSize than the run it
// continues, records would be lost or stand in the wrong generation. Such a
// pick-up is refused, framed and naming PopSize, before results/ changes,
// whichever generation it picks: a finished run's generations are whole for
// the PopSize it had, and the frame says what picks them up. With the run's
// own PopSize the pick-up goes on and keeps every record.
TEST(Resume, APickUpWithAnotherPopSizeIsRefusedAndLosesNoRecord) {
  TempDir dir;
  fs::copy_file(kSiLammpsExample + "/lammps.in", dir.path() / "lammps.in");
  dir.write("input.dat", si8_input(3, 2, kLammps));
  ASSERT_EQ(run_veltris_seeded(dir.path(), kSeed).status, 0);
  const std::string two = dir.read("results/struct.dat");
  ASSERT_EQ(record_counts(two, 6), (std::vector<int>{0, 1, 1, 1, 1, 1, 1}));
  const auto before = results_files(dir);
  const std::string smaller =
      ", as a run with PopSize = 3 writes them: a pick-up goes on with the PopSize of the run it continues. To "
      "pick it up, set PopSize = 3; for a search with PopSize = 4, start anew";
  const struct {
    int pop, step;
    std::string headline, detail;
  } cases[] = {
      {2, 2, "ERROR: PopSize = 2 is not that of the picked run",
       "results/pso_ini_2 holds 3 whole blocks: the run that wrote generation 2 had a larger PopSize (PopSize = 3)"},
      {4, 2, "ERROR: PopSize = 4 is not that of the picked run",
       "generations 1 to 2 hold 3 whole blocks each in results/pso_ini_<g> and results/pso_opt_<g>" + smaller},
      {4, 1, "ERROR: PopSize = 4 is not that of the picked run",
       "results/pso_ini_1 and results/pso_opt_1 hold 3 whole blocks each" + smaller},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("PopSize " + std::to_string(c.pop) + ", PickStep " + std::to_string(c.step));
    dir.write("input.dat", si8_input(c.pop, 3, kLammps) + "PickUp = T\nPickStep = " + std::to_string(c.step) + "\n");
    const auto r = run_veltris_seeded(dir.path(), kSeed);
    expect_refused(dir, r, c.headline, c.detail, before);
    EXPECT_EQ(r.out.find("PickStep = " + std::to_string(c.step) + " names"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("no generation in results/ is complete"), std::string::npos) << r.out;
  }
  // The finished run is extended: its generation 3 never ran, and its log,
  // which ended on the line past its last generation, has nothing replaced.
  expect_picked_up(dir, 2, 3, "generation 3 is made and run for the first time.\n");
  EXPECT_EQ(dir.read("results/VELTRIS.log").find(" Replaced: "), std::string::npos) << dir.read("results/VELTRIS.log");

  // A finished run of one generation has no later one to show that its first
  // is whole; its records in struct.dat show it.
  TempDir one;
  fs::copy_file(kSiLammpsExample + "/lammps.in", one.path() / "lammps.in");
  one.write("input.dat", si8_input(3, 1, kLammps));
  ASSERT_EQ(run_veltris_seeded(one.path(), kSeed).status, 0);
  const auto kept = results_files(one);
  one.write("input.dat", si8_input(4, 2, kLammps) + "PickUp = T\nPickStep = 1\n");
  expect_refused(one, run_veltris_seeded(one.path(), kSeed), "ERROR: PopSize = 4 is not that of the picked run",
                 "results/pso_ini_1 and results/pso_opt_1 hold 3 whole blocks each" + smaller, kept);
  // Nor did it run generation 2, which it recorded no member of.
  one.write("input.dat", si8_input(4, 2, kLammps) + "PickUp = T\nPickStep = 2\n");
  expect_refused(one, run_veltris_seeded(one.path(), kSeed), "ERROR: PopSize = 4 is not that of the picked run",
                 ": that run recorded no member of generation 2. A pick-up goes on with the PopSize of the run it "
                 "continues. To pick it up, set PopSize = 3 and PickStep = 1",
                 kept);
}

// A run stopped inside generation 2 leaves that generation short: its two
// members match a PopSize of 2, but generation 1 holds the run's three. The
// PopSize is learnt from every generation up to the picked one, so the pick-up
// with PopSize 2 is refused whichever generation it picks, before results/
// changes; with the run's PopSize it goes on and records every member once.
TEST(Resume, APickUpWithAnotherPopSizeIsRefusedAfterARunStoppedInsideAGeneration) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(stop_after_runs(dir, 5, SIGTERM));
  const std::string one = dir.read("results/struct.dat");
  ASSERT_EQ(record_counts(one, 6), (std::vector<int>{0, 1, 1, 1, 0, 0, 0}));
  const auto before = results_files(dir);
  for (const int step : {2, 1}) {
    SCOPED_TRACE("PickStep " + std::to_string(step));
    dir.write("input.dat", si8_input(2, 2, kLammps) + "PickUp = T\nPickStep = " + std::to_string(step) + "\n");
    expect_refused(dir, run_veltris_seeded(dir.path(), kSeed), "ERROR: PopSize = 2 is not that of the picked run",
                   "results/pso_ini_1 holds 3 whole blocks: the run that wrote generation 1 had a larger PopSize "
                   "(PopSize = 3)",
                   before);
  }
  // A larger PopSize: generation 1 is whole with the run's three members and
  // generation 2 is short; the frame says so and names PopSize, whichever
  // generation is picked.
  for (const int step : {2, 1}) {
    SCOPED_TRACE("PopSize 4, PickStep " + std::to_string(step));
    dir.write("input.dat", si8_input(4, 2, kLammps) + "PickUp = T\nPickStep = " + std::to_string(step) + "\n");
    const auto r = run_veltris_seeded(dir.path(), kSeed);
    expect_refused(dir, r, "ERROR: PopSize = 4 is not that of the picked run",
                   step == 2 ? "generation 1 is complete with 3 whole blocks in results/pso_ini_1 and "
                               "results/pso_opt_1, as a run with PopSize = 3 writes them, and results/pso_"
                             : "results/pso_ini_1 and results/pso_opt_1 hold 3 whole blocks each, as a run with "
                               "PopSize = 3 writes them",
                   before);
    if (step == 2) {
      EXPECT_NE(r.out.find(": that run was stopped inside generation 2. A pick-up goes on with the PopSize of the run "
                           "it continues. To pick it up, set PopSize = 3 and PickStep = 1; for a search with "
                           "PopSize = 4, start anew"),
                std::string::npos)
          << r.out;
    }
    EXPECT_EQ(r.out.find("no generation in results/ is complete"), std::string::npos) << r.out;
  }
  expect_picked_up(dir, 1, 2, "generation 2 is made and run again.");
}

// Ctrl-C while member 1 of generation 2 runs: the log says the run was
// stopped in generation 2, and the refused pick-up with another PopSize says
// the same, that no member of it was recorded, and that PickStep = 1 picks it
// up, also when it picks a later generation; with the run's own PopSize it
// names the last complete generation. Every refusal ends with a full stop.
TEST(Resume, ARefusedPickUpAfterAStopBeforeAnyMemberOfAGenerationSaysWhereItStopped) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(stop_after_runs(dir, 3, SIGINT));
  ASSERT_NE(dir.read("results/VELTRIS.log").find(" Stopped by SIGINT in generation 2;"), std::string::npos)
      << dir.read("results/VELTRIS.log");
  ASSERT_FALSE(fs::exists(dir.path() / "results/pso_ini_2"));
  const auto before = results_files(dir);
  const std::string stopped =
      "generation 1 is complete with 3 whole blocks in results/pso_ini_1 and results/pso_opt_1, as a run with "
      "PopSize = 3 writes them, and results/pso_ini_2 is missing and results/pso_opt_2 is missing: that run was "
      "stopped inside generation 2 before any member of it was recorded. A pick-up goes on with the PopSize of the "
      "run it continues. To pick it up, set PopSize = 3 and PickStep = 1; for a search with PopSize = 12, start anew "
      "(PickUp = F: this results/ is then moved aside to the first free results<n>/). results/ is left as it is.\n";
  const struct {
    int pop, step;
    std::string headline, detail;
  } cases[] = {
      {12, 2, "ERROR: PopSize = 12 is not that of the picked run", stopped},
      {12, 3, "ERROR: PopSize = 12 is not that of the picked run", stopped},
      {3, 2, "ERROR: PickStep = 2 names a generation that is not whole",
       "results/pso_ini_2 is missing; the last complete generation is 1 (PickStep = 1).\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("PopSize " + std::to_string(c.pop) + ", PickStep " + std::to_string(c.step));
    dir.write("input.dat", si8_input(c.pop, 3, kLammps) + "PickUp = T\nPickStep = " + std::to_string(c.step) + "\n");
    const auto r = run_veltris_seeded(dir.path(), kSeed);
    expect_refused(dir, r, c.headline, c.detail, before);
    EXPECT_EQ(r.out.find("did not reach"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("no generation in results/ is complete"), std::string::npos) << r.out;
  }
}

// ------------------------------------------- a generation in which all failed

// The potential fits the first generation only: the second fails whole and is
// passed over with a notice, the third fails whole too and the run stops
// there, before any later generation runs, naming what to look at and the
// pick-up that runs generation 2 again. That pick-up, with the cause mended,
// finishes the search and keeps the failed files aside.
TEST(AllFailed, TheRunStopsAfterTwoInARowAndThePickUpItNamesRunsThemAgain) {
  TempDir dir;
  fs::copy_file(kSiLammpsExample + "/lammps.in", dir.path() / "lammps.in");
  dir.write("go.sh", "echo run >> runs.log\nif [ $(wc -l < runs.log) -le 2 ]; then " + kLammps + "; fi\n");
  dir.write("input.dat", si8_input(2, 4, "sh go.sh"));
  auto r = run_veltris_seeded(dir.path(), kSeed);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(count_in(r.out, " NOTICE: every member of generation 2 failed"), 1) << r.out;
  EXPECT_NE(r.out.find("ERROR: every member of generations 2 and 3 failed"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Code: ICode = 9 (LAMMPS)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Command: 'sh go.sh'"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Look at: the run of member 2, the last one run, in '" + fs::canonical(dir.path()).string() + "'"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("mend the cause, change the lines PickUp and PickStep of input.dat to PickUp = T and PickStep "
                       "= 1 (add them where it has none; a line added below one that is there is not read) and start "
                       "again: generation 2 is made"),
            std::string::npos)
      << r.out;
  EXPECT_NE(dir.read("results/VELTRIS.log").find("every member of generations 2 and 3 failed"), std::string::npos);
  EXPECT_EQ(count_in(dir.read("runs.log"), "run"), 6);
  EXPECT_FALSE(fs::exists(dir.path() / "results/pso_opt_4"));

  dir.write("input.dat", si8_input(2, 4, kLammps) + "PickUp = T\nPickStep = 1\n");
  r = run_veltris_seeded(dir.path(), kSeed);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(fs::exists(dir.path() / "results/pso_opt_4"));
  EXPECT_EQ(dir.read("results/pso_opt_2.old1").rfind("610612509\n", 0), 0u);
  EXPECT_EQ(dir.read("results/pso_opt_3.old1").rfind("610612509\n", 0), 0u);
  EXPECT_EQ(record_counts(dir.read("results/struct.dat"), 8), (std::vector<int>{0, 1, 1, 1, 1, 1, 1, 1, 1}));
}

// Generation 2 fails whole (a NOTICE) and the run is stopped in generation 3:
// the pick-up the stop message names goes on with the cause mended, because
// the run that met generation 2 judged it already; the records of
// generations 1 and 2 stay as written. Without the cause mended the next
// whole failure is the second in a row and stops the pick-up, naming the
// pick-up before both.
TEST(AllFailed, APickUpAfterAGenerationThatFailedWholeGoesOnFromWhereTheStopSays) {
  TempDir dir;
  fs::copy_file(kSiLammpsExample + "/lammps.in", dir.path() / "lammps.in");
  dir.write("go.sh", "echo run >> runs.log\nn=$(wc -l < runs.log)\nif [ $n -le 2 ]; then " + kLammps +
                         "; elif [ $n -ge 5 ]; then " + kHang + "; fi\n");
  dir.write("input.dat", si8_input(2, 4, "sh go.sh"));
  ASSERT_NO_FATAL_FAILURE(stop_at_the_hang(dir));
  const std::string out = dir.read("out.txt");
  EXPECT_EQ(count_in(out, " NOTICE: every member of generation 2 failed"), 1) << out;
  ASSERT_NE(out.find("Generations 1 to 2 are complete in results/: to go on, change the lines PickUp and PickStep of "
                     "input.dat to PickUp = T and PickStep = 2"),
            std::string::npos)
      << out;
  const std::string two = dir.read("results/struct.dat");
  ASSERT_EQ(record_counts(two, 4), (std::vector<int>{0, 1, 1, 1, 1}));

  // The cause not mended: generation 3 fails whole too.
  dir.write("input.dat", si8_input(2, 4, "true") + "PickUp = T\nPickStep = 2\n");
  auto r = run_veltris_seeded(dir.path(), kSeed);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("ERROR: every member of generations 2 and 3 failed"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("mend the cause, change the lines PickUp and PickStep of input.dat to PickUp = T and "
                       "PickStep = 1"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(dir.read("results/struct.dat").substr(0, two.size()), two);

  dir.write("input.dat", si8_input(2, 4, kLammps) + "PickUp = T\nPickStep = 2\n");
  r = run_veltris_seeded(dir.path(), kSeed);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists(dir.path() / "results/pso_opt_4"));
  const std::string archive = dir.read("results/struct.dat");
  EXPECT_EQ(archive.substr(0, two.size()), two);
  EXPECT_EQ(record_counts(archive, 8), (std::vector<int>{0, 1, 1, 1, 1, 1, 1, 1, 1}));
}

// One generation that fails whole between generations that relaxed is bad
// luck, not a broken set-up: a NOTICE on standard output and in the log names
// it, the code and a member directory, and the search runs to MaxStep.
TEST(AllFailed, OneGenerationThatFailsWholeAfterSuccessIsPassedOverWithANotice) {
  TempDir dir;
  fs::copy_file(kSiLammpsExample + "/lammps.in", dir.path() / "lammps.in");
  dir.write("go.sh", "echo run >> runs.log\nn=$(wc -l < runs.log)\n"
                     "if [ $n -le 2 ] || [ $n -ge 5 ]; then " + kLammps + "; fi\n");
  dir.write("input.dat", si8_input(2, 3, "sh go.sh"));
  const auto r = run_veltris_seeded(dir.path(), kSeed);
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string notice = " NOTICE: every member of generation 2 failed (ICode = 9 (LAMMPS); look at the run of "
                             "member 2, the last one run, in '" + fs::canonical(dir.path()).string() + "')";
  EXPECT_EQ(count_in(r.out, notice), 1) << r.out;
  EXPECT_EQ(count_in(dir.read("results/VELTRIS.log"), notice), 1);
  EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
  EXPECT_EQ(count_in(dir.read("runs.log"), "run"), 6);
  EXPECT_EQ(dir.read("results/pso_opt_2").rfind("610612509\n", 0), 0u);
  // The generation after it relaxed: its first member has a bound energy.
  const std::string opt3 = dir.read("results/pso_opt_3");
  EXPECT_LT(std::stod(opt3.substr(0, opt3.find('\n'))), 0.0) << opt3;
}

// Without a first generation that relaxed there is nothing to pick up: the
// message says to start again.
TEST(AllFailed, AFirstGenerationThatFailsWholeSaysToStartAgain) {
  TempDir dir;
  dir.write("input.dat", si8_input(2, 3, "true"));
  const auto r = run_veltris_seeded(dir.path(), kSeed);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("ERROR: every member of generation 1 failed"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("start again with PickUp = F"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(dir.path() / "results/pso_ini_2"));
}

// ------------------------------------------ the records a pick-up keeps, by kind

namespace {

struct KindCase {
  const char* name;
  const char* example;  // under examples/; its input with a smaller search
  int pop;
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

const KindCase kKinds[] = {
    {"Crystal", "Si_lammps", 2},      {"Cluster", "LJ13_lammps", 2},
    {"Layer", "C_layer_lammps", 2},   {"Film", "Si_film_lammps", 2},
    {"Adsorption", "Al_Cu100_lammps", 2}, {"Vsc", "AlCu_vsc", 3},
};

std::string kind_input(const KindCase& c, int steps, const std::string& extra) {
  std::ifstream in(std::string(VELTRIS_SOURCE_DIR) + "/examples/" + c.example + "/input.dat");
  std::string text, line;
  while (std::getline(in, line)) {
    if (line.rfind("PopSize", 0) == 0) line = "PopSize = " + std::to_string(c.pop);
    if (line.rfind("MaxStep", 0) == 0) line = "MaxStep = " + std::to_string(steps);
    if (line.rfind("NumberOfLbest", 0) == 0) continue;
    text += line + "\n";
  }
  return text + "NumberOfLbest = 2\n" + extra;
}

class PickUpOfEveryKind : public testing::TestWithParam<KindCase> {};

}  // namespace

// What the generations before and at PickStep recorded stays byte for byte
// (their space groups, generation kinds, volumes and velocities were once
// rebuilt from the member identity); the resumed generation is appended.
TEST_P(PickUpOfEveryKind, KeepsTheRecordsOfThePickedGenerationsAndAppends) {
  const KindCase& c = GetParam();
  TempDir dir;
  const fs::path ex = fs::path(VELTRIS_SOURCE_DIR) / "examples" / c.example;
  for (const auto& e : fs::directory_iterator(ex))
    if (e.path().filename() != "input.dat") fs::copy_file(e.path(), dir.path() / e.path().filename());
  dir.write("input.dat", kind_input(c, 2, ""));
  auto r = run_veltris_seeded(dir.path(), kSeed);
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string two = dir.read("results/struct.dat");
  const auto once = [](int n) {
    std::vector<int> v(n + 1, 1);
    v[0] = 0;
    return v;
  };
  ASSERT_EQ(record_counts(two, 2 * c.pop), once(2 * c.pop));
  dir.write("input.dat", kind_input(c, 3, "PickUp = T\nPickStep = 2\n"));
  r = run_veltris_seeded(dir.path(), kSeed);
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string archive = dir.read("results/struct.dat");
  EXPECT_EQ(archive.substr(0, two.size()), two);
  EXPECT_EQ(record_counts(archive, 3 * c.pop), once(3 * c.pop));
  EXPECT_FALSE(fs::exists(dir.path() / "results/struct.dat.old1"));
}

// A run of three generations picked up at generation 1 (and stopping there)
// reads back the lists as they stood after generation 1 alone: its
// local-best lists (and a variable-composition run's list of compositions)
// are those of a run that made generation 1 only, byte for byte, and each
// kept structure of a crystal run is one that results/struct.dat now records.
TEST_P(PickUpOfEveryKind, OfAnEarlierGenerationReadsBackNoListOfALaterOne) {
  const KindCase& c = GetParam();
  TempDir one, three;
  const fs::path ex = fs::path(VELTRIS_SOURCE_DIR) / "examples" / c.example;
  for (const TempDir* d : {&one, &three})
    for (const auto& e : fs::directory_iterator(ex))
      if (e.path().filename() != "input.dat") fs::copy_file(e.path(), d->path() / e.path().filename());
  one.write("input.dat", kind_input(c, 1, ""));
  auto r = run_veltris_seeded(one.path(), kSeed);
  ASSERT_EQ(r.status, 0) << r.out;
  three.write("input.dat", kind_input(c, 3, ""));
  r = run_veltris_seeded(three.path(), kSeed);
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string after_three = three.read("results/Local_Structure_List.dat");
  three.write("input.dat", kind_input(c, 1, "PickUp = T\nPickStep = 1\n"));
  r = run_veltris_seeded(three.path(), kSeed);
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string list = three.read("results/Local_Structure_List.dat");
  EXPECT_EQ(list, one.read("results/Local_Structure_List.dat"));
  if (std::string(c.name) == "Vsc") {
    EXPECT_EQ(three.read("results/test_qconvex.in"), one.read("results/test_qconvex.in"));
  }
  if (std::string(c.name) != "Crystal") return;
  // The crystal list: groups, counts, then each entry's energy first.
  const std::string archive = three.read("results/struct.dat");
  std::vector<double> recorded;
  for (const auto& l : lines_of(archive))
    if (l.rfind(" Energy=", 0) == 0) recorded.push_back(std::stod(l.substr(8)));
  ASSERT_EQ(recorded.size(), static_cast<size_t>(c.pop));
  std::istringstream in(list);
  int groups = 0, kept = 0;
  in >> groups >> kept;
  ASSERT_EQ(groups, 1);
  ASSERT_GT(kept, 0);
  // Each entry: energy, atom count, atoms per species (one species), three
  // cell lines, a line per atom, SimType and with SimType 1 one fingerprint line.
  const auto entries = lines_of(list);
  int found = 0;
  for (size_t i = 2; i < entries.size() && found < kept; ++found) {
    const double e = std::stod(entries[i]);
    bool there = false;
    for (double x : recorded) there = there || std::fabs(x - e) < 1e-7;
    EXPECT_TRUE(there) << "a kept structure of energy " << entries[i] << " is no record of struct.dat:\n" << archive;
    const int natom = std::stoi(entries[i + 1]);
    i += 6 + natom;
    ASSERT_LT(i, entries.size()) << list;
    i += std::stoi(entries[i]) == 1 ? 2 : 1;
  }
  EXPECT_EQ(found, kept) << list;
  EXPECT_NE(after_three, list) << "the later generations changed nothing: the test shows nothing";
}

INSTANTIATE_TEST_SUITE_P(Resume, PickUpOfEveryKind, testing::ValuesIn(kKinds),
                         [](const testing::TestParamInfo<KindCase>& i) { return std::string(i.param.name); });

// ------------------------------------------ the bee colony's state on a pick-up

namespace {

const std::string kFakeVasp = stand_in("fake_vasp.py");

std::string bee_input(int steps, const std::string& extra) {
  return "SystemName = Si\nNumberOfSpecies = 1\nNameOfAtoms = Si\nNumberOfAtoms = 2\nNumberOfFormula = 1 1\n"
         "Volume = 40.0\n@DistanceOfIon\n2.0\nPopSize = 4\nMaxStep = " +
         std::to_string(steps) + "\nIalgo = 3\nICode = 1\nNumberOfLocalOptim = 1\nCommand = " + kFakeVasp + "\n" +
         extra;
}

// The state file's lines: a header, then per member (one species) its best
// fitness, its count of trials, its space group and its Wyckoff occupation.
std::vector<double> bee_bests(const std::string& text) {
  const auto l = lines_of(text);
  std::vector<double> v;
  for (size_t k = 1; k < l.size(); k += 4) v.push_back(std::stod(l[k]));
  return v;
}

// The same state with every member's best fitness `best` and trials 0: what no
// member of these runs reaches, standing for a later generation's state.
std::string with_bests(const std::string& text, const std::string& best) {
  auto l = lines_of(text);
  for (size_t k = 1; k + 1 < l.size(); k += 4) {
    l[k] = best;
    l[k + 1] = "0";
  }
  std::string t;
  for (const auto& x : l) t += x + "\n";
  return t;
}

bool holds(const std::vector<double>& values, double x) {
  for (double v : values)
    if (std::fabs(v - x) <= 1e-6 * std::max(1.0, std::fabs(v))) return true;
  return false;
}

}  // namespace

// The bee colony's state is kept for each generation as it stood before the
// generation ran (results/SABC_info_<n>); a pick-up of generation 2 reads the
// state generation 2 started from, never what generation 3 left in
// results/SABC_info, so that the state it writes for generation 3 comes from
// generations 1 and 2 alone. A results/ without the per-generation state (as
// an older version left it) starts the colony afresh from the picked
// generation, with a NOTE: every member's best is then its fitness of
// generation 2. Nothing already written is lost.
TEST(Resume, APickUpReadsTheBeeColonyStateOfThePickedGenerationAlone) {
  TempDir dir;
  dir.write("INCAR_1", "SYSTEM = bees\n");
  dir.write("POTCAR", "potcar\n");
  dir.write("input.dat", bee_input(3, ""));
  auto r = run_veltris_seeded(dir.path(), kSeed);
  ASSERT_EQ(r.status, 0) << r.out;
  for (int g = 1; g <= 3; ++g) ASSERT_TRUE(fs::exists(dir.path() / ("results/SABC_info_" + std::to_string(g))));
  EXPECT_EQ(dir.read("results/SABC_info"), dir.read("results/SABC_info_3"));
  const std::string state2 = dir.read("results/SABC_info_2");
  ASSERT_EQ(bee_bests(state2).size(), 4u) << state2;

  // What generation 3 left: bests that no member of generations 1 and 2 has.
  const std::string later = with_bests(dir.read("results/SABC_info_3"), "-999.5");
  dir.write("results/SABC_info", later);
  dir.write("results/SABC_info_3", later);
  dir.write("input.dat", bee_input(3, "PickUp = T\nPickStep = 2\n"));
  r = run_veltris_seeded(dir.path(), kSeed);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("SABC_info_2"), std::string::npos) << r.out;
  EXPECT_EQ(dir.read("results/SABC_info_2"), state2);
  EXPECT_EQ(dir.read("results/SABC_info_3.old1"), later) << "generation 3's earlier state is kept aside";
  // Each best of generation 3's state is a fitness of generation 2 or a best
  // that generation 2 started from.
  std::vector<double> known = bee_bests(state2);
  for (const auto& l : lines_of(dir.read("results/pso_sor_2"))) known.push_back(std::stod(l));
  const auto bests = bee_bests(dir.read("results/SABC_info_3"));
  ASSERT_EQ(bests.size(), 4u);
  for (double b : bests) EXPECT_TRUE(holds(known, b)) << b << " is no best of generations 1 and 2";

  // An older results/: no state of generation 2, a later one in SABC_info.
  fs::remove(dir.path() / "results/SABC_info_2");
  dir.write("results/SABC_info", later);
  r = run_veltris_seeded(dir.path(), kSeed);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(" NOTE: results/SABC_info_2 (the bee-colony state of generation 2) is missing: the bee "
                       "colony starts afresh from generation 2; results/SABC_info, which may hold a later "
                       "generation's state, is not read\n"),
            std::string::npos)
      << r.out;
  std::vector<double> fitness;
  for (const auto& l : lines_of(dir.read("results/pso_sor_2"))) fitness.push_back(std::stod(l));
  auto fresh = bee_bests(dir.read("results/SABC_info_3"));
  ASSERT_EQ(fresh.size(), fitness.size());
  std::sort(fresh.begin(), fresh.end());
  std::sort(fitness.begin(), fitness.end());
  for (size_t k = 0; k < fresh.size(); ++k) EXPECT_NEAR(fresh[k], fitness[k], 1e-6 * std::max(1.0, std::fabs(fitness[k])));
}

// A start over a saved file spoiled (its text replaced, cut to half, a
// directory or a FIFO in its place, or missing) is refused, framed with
// `said`, leaving every file of results/ as it was, its log too; `after`
// checks what else must stay. The file is put back after each case.
struct SpoiledFile {
  const char* spoil;  // "other text", "cut", "a directory", "a FIFO" or "missing"
  const TempDir& dir;
  std::string file;
  std::string said;
};

void expect_refused_over_spoils(const std::vector<SpoiledFile>& cases,
                                const std::function<void(const SpoiledFile&)>& after = {}) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + ": " + c.spoil);
    const fs::path path = c.dir.path() / c.file;
    const std::string whole = c.dir.read(c.file);
    ASSERT_FALSE(whole.empty());
    fs::remove(path);
    const std::string spoil = c.spoil;
    if (spoil == "a directory") fs::create_directory(path);
    else if (spoil == "a FIFO") ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    else if (spoil != "missing") c.dir.write(c.file, spoil == "cut" ? whole.substr(0, whole.size() / 2) : "no such data\n");
    const auto before = results_files(c.dir);
    const auto r = run_veltris_seeded(c.dir.path(), kSeed);
    expect_refused(c.dir, r, c.said, c.said, before);
    if (after) after(c);
    fs::remove_all(path);
    c.dir.write(c.file, whole);
  }
}

// A pick-up whose saved local-best lists or bee-colony state do not read is
// refused, framed and naming the file, before anything is written to
// results/: every file there, the log included, stays byte for byte. So is
// one where a folder or a FIFO stands at a file it appends to or replaces
// (the archive, the lists and their copy per generation): it would otherwise
// stop with the banner and the pick-up's lines in the log, and generation 2's
// files moved aside.
TEST(Resume, APickUpOverASpoiledListOrBeeColonyStateIsRefusedBeforeTheLog) {
  TempDir lists, bees;
  fs::copy_file(kSiLammpsExample + "/lammps.in", lists.path() / "lammps.in");
  lists.write("input.dat", si8_input(2, 2, kLammps));
  ASSERT_EQ(run_veltris_seeded(lists.path(), kSeed).status, 0);
  lists.write("input.dat", si8_input(2, 3, kLammps) + "PickUp = T\nPickStep = 2\n");
  bees.write("INCAR_1", "SYSTEM = bees\n");
  bees.write("POTCAR", "potcar\n");
  bees.write("input.dat", bee_input(2, ""));
  ASSERT_EQ(run_veltris_seeded(bees.path(), kSeed).status, 0);
  bees.write("input.dat", bee_input(3, "PickUp = T\nPickStep = 2\n"));

  const std::string list = "results/Local_Structure_List_1.dat", state = "results/SABC_info_2";
  const std::string kept = "results/Local_Structure_List.dat", kept2 = "results/Local_Structure_List_2.dat";
  expect_refused_over_spoils({
      {"other text", lists, list, "cannot read '" + list + "'"},
      {"a directory", lists, list, "cannot read '" + list + "'"},
      {"cut", lists, list, "cannot read '" + list + "'"},
      {"a FIFO", lists, list, "cannot read '" + list + "'"},
      {"a directory", lists, "results/struct.dat", "cannot read 'results/struct.dat': it is a directory"},
      {"a FIFO", lists, "results/struct.dat", "cannot read 'results/struct.dat': it is a FIFO"},
      {"a directory", lists, kept, "cannot read '" + kept + "': it is a directory"},
      {"a FIFO", lists, kept, "cannot read '" + kept + "': it is a FIFO"},
      {"a directory", lists, kept2, "cannot read '" + kept2 + "': it is a directory"},
      {"a FIFO", lists, kept2, "cannot read '" + kept2 + "': it is a FIFO"},
      {"other text", bees, state, "'" + state + "' does not hold the bee-colony state of every member"},
      {"cut", bees, state, "'" + state + "' does not hold the bee-colony state of every member"},
      {"a directory", bees, "results/SABC_info", "cannot read 'results/SABC_info': it is a directory"},
  });
  // Mended, both go on.
  for (const TempDir* d : {&lists, &bees}) EXPECT_EQ(run_veltris_seeded(d->path(), kSeed).status, 0);
}

// A split-mode start that collects a generation takes its jobs' outputs before
// it reads the local-best lists and the bee-colony state back: one of them
// that does not read is refused before anything is written, so that every
// file of results/ and every job output stays as it was and the generation is
// collected once the file is mended. So is one whose job left no output, or
// a folder or a FIFO in its place: the log gets no banner and no error.
TEST(Resume, ASplitCollectionOverASpoiledListOrBeeColonyStateIsRefusedBeforeItTakesTheJobs) {
  const std::string gulp = "/usr/bin/python3 " + testing_support::sh_quote(std::string(VELTRIS_SOURCE_DIR) +
                                                                             "/tests/fakes/fake_gulp.py");
  const std::string split =
      "SystemName = MgO\nNumberOfSpecies = 2\nNameOfAtoms = Mg O\nNumberOfAtoms = 2 2\nNumberOfFormula = 1 1\n"
      "Volume = 70.0\n@DistanceOfIon\n1.6 1.6\n1.6 1.6\nPopSize = 3\nMaxStep = 3\nNumberOfLbest = 2\nICode = 3\n"
      "NumberOfLocalOptim = 1\nSplit = T\nCommand = true\n";
  const std::string jobs = "for i in 1 2 3; do rm -rf j; mkdir j; cp gulpinput_$i j/gulpinput; (cd j && " + gulp +
                           "); cp j/gulpopt gulpopt_$i; done; rm -rf j\n";
  TempDir lists, bees;
  for (const TempDir* d : {&lists, &bees}) {
    d->write("input.dat", split + (d == &bees ? "Ialgo = 3\n" : ""));
    d->write("ginput_1", "# the stand-in takes the structure alone\n");
    d->write("jobs.sh", jobs);
    // The first start writes generation 1, the second collects it and writes generation 2.
    for (int start = 1; start <= 2; ++start) {
      ASSERT_EQ(run_veltris_seeded(d->path(), kSeed).status, 0) << d->read("results/VELTRIS.log");
      ASSERT_EQ(testing_support::run_command("cd " + testing_support::sh_quote(d->path()) +
                                             " && PATH=/usr/bin:/bin sh jobs.sh 2>&1")
                    .status,
                0);
    }
  }
  const std::string list = "results/Local_Structure_List.dat", state = "results/SABC_info";
  expect_refused_over_spoils(
      {
          {"other text", lists, list, "cannot read '" + list + "'"},
          {"cut", lists, list, "cannot read '" + list + "'"},
          {"other text", bees, state, "'" + state + "' does not hold the bee-colony state of every member"},
          {"cut", bees, state, "'" + state + "' does not hold the bee-colony state of every member"},
          {"missing", lists, "gulpopt_2", "ERROR: split mode: generation 2 cannot be collected, 1 member(s) lack files"},
          {"a directory", lists, "gulpopt_2", "cannot read 'gulpopt_2': it is a directory"},
          {"a FIFO", lists, "gulpopt_2", "cannot read 'gulpopt_2': it is a FIFO"},
          {"a directory", lists, "results/struct.dat", "cannot read 'results/struct.dat': it is a directory"},
      },
      [](const SpoiledFile& c) {
        for (int m = 1; m <= 3; ++m) {
          const std::string job = "gulpopt_" + std::to_string(m);
          if (job != c.file) {
            EXPECT_TRUE(fs::is_regular_file(c.dir.path() / job)) << m;
          }
        }
      });
  // Mended, each collects generation 2 and records its members once.
  for (const TempDir* d : {&lists, &bees}) {
    const auto r = run_veltris_seeded(d->path(), kSeed);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(record_counts(d->read("results/struct.dat"), 6), (std::vector<int>{0, 1, 1, 1, 1, 1, 1}));
  }
}
