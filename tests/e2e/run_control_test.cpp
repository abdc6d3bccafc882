// Run control with veltris.x as a separate process: MaxTime ends a hung
// external run and fails its member, a Command inherits only the standard
// streams, and a stop signal during the generation of large cells is acted on
// at once.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "support/background.h"
#include "support/run_program.h"
#include "support/si_lammps.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;
using testing_support::Background;
using testing_support::wait_for_text;
using testing_support::TempDir;

namespace {

using testing_support::kSiLammpsExample;
const std::string kLammps = "lmp -in lammps.in -screen none";

std::string input(int atoms, double volume, int pop, const std::string& extra, const std::string& command) {
  return "SystemName = Si\nNumberOfSpecies = 1\nNameOfAtoms = Si\nNumberOfAtoms = " + std::to_string(atoms) +
         "\nVolume = " + std::to_string(volume) + "\n@DistanceOfIon\n2.0\nPopSize = " + std::to_string(pop) +
         "\nMaxStep = 1\nNumberOfLbest = 2\nICode = 9\n" + extra + "Command = " + command + "\n";
}

// Alive and not a zombie.
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string s;
  if (!std::getline(stat, s)) return false;
  const auto close = s.rfind(')');
  return close != std::string::npos && s.size() > close + 2 && s[close + 2] != 'Z';
}

// The energy lines of a result file: the first line of every block (a block
// of the LAMMPS interface is an energy line and a POSCAR of 8 atoms).
std::vector<std::string> energy_lines(const std::string& text) {
  std::vector<std::string> lines, out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  for (size_t k = 0; k < lines.size(); k += 1 + 8 + 8) out.push_back(lines[k]);
  return out;
}

// What a LAMMPS run of an 8-atom Si cell leaves: diamond at 5.431 Å, relaxed.
const char* const kRelaxedLog = "Enthalpy = -34.69\nPressure = 0.5\n";
const char* const kRelaxedDump =
    "ITEM: TIMESTEP\n0\nITEM: NUMBER OF ATOMS\n8\nITEM: BOX BOUNDS xy xz yz pp pp pp\n0 5.431 0\n0 5.431 0\n"
    "0 5.431 0\nITEM: ATOMS id type xs ys zs\n1 1 0 0 0\n2 1 0 0.5 0.5\n3 1 0.5 0 0.5\n4 1 0.5 0.5 0\n"
    "5 1 0.25 0.25 0.25\n6 1 0.25 0.75 0.75\n7 1 0.75 0.25 0.75\n8 1 0.75 0.75 0.25\n";

}  // namespace

// The first member's code writes its results and then hangs: at MaxTime its
// whole group is ended, the member fails (its half-done files are not taken)
// and the search goes on with the next member. Every member's code leaves the
// same relaxed cell at once, so that only the hang decides which fails
// (a real relaxation of a drawn cell could miss its pressure); MaxTime leaves
// the second member's copying time to spare on a busy machine, and the hang
// (600 s) lies far beyond the bound of the whole run.
TEST(RunControl, MaxTimeEndsAHungRunAndItsMemberFails) {
  TempDir dir;
  fs::copy_file(kSiLammpsExample + "/lammps.in", dir.path() / "lammps.in");
  dir.write("relaxed.log", kRelaxedLog);
  dir.write("relaxed.lammpstrj", kRelaxedDump);
  dir.write("hang.sh", "cp relaxed.log log.lammps; cp relaxed.lammpstrj relax.lammpstrj\n"
                       "if [ ! -e hung ]; then touch hung; sleep 600 & echo $! > child.pid; wait; fi\n");
  dir.write("input.dat", input(8, 160.0, 2, "MaxTime = 20\n", "sh hang.sh"));
  Background run(dir.path());
  const int status = run.wait(600);
  ASSERT_EQ(status, 0) << dir.read("out.txt");
  const auto e = energy_lines(dir.read("results/pso_opt_1"));
  ASSERT_EQ(e.size(), 2u) << dir.read("results/pso_opt_1");
  EXPECT_EQ(e[0].find("610612509"), 0u) << e[0];
  EXPECT_EQ(e[1].find("610612509"), std::string::npos) << e[1];
  EXPECT_NE(dir.read("results/VELTRIS.log").find("      structure 1 failed: its run was ended after MaxTime seconds\n"),
            std::string::npos);
  // and named in a NOTICE, with the limit it hit
  const std::string out = dir.read("out.txt");
  const auto at = out.find(" NOTICE: generation 1, member 1: ");
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_NE(out.substr(at, out.find('\n', at) - at).find("was ended at the time limit, MaxTime = 20 s"),
            std::string::npos)
      << out;
  std::ifstream pid_file(dir.path() / "child.pid");
  pid_t child = -1;
  pid_file >> child;
  ASSERT_GT(child, 0);
  EXPECT_FALSE(running(child)) << "the hung code outlived its limit";
}

// A generation whose members all failed because MaxTime ended their runs
// stops naming that cause and the key on the screen, not only in the log;
// when only some runs were cut, the stop says how many.
TEST(RunControl, AGenerationFailedAtMaxTimeStopsNamingTheTimeLimit) {
  const struct {
    const char* job;    // go.sh; the first run made is number 1
    const char* cause;  // the likely cause on the screen
  } cases[] = {
      {"exec sleep 60\n",
       "\n Likely cause: the run of every member of generation 1 was ended at the time limit, MaxTime = 5 s: "
       "raise 'MaxTime' in input.dat\n"},
      {"if [ -e first ]; then exit 1; fi; touch first; exec sleep 60\n",
       "\n Likely cause: the runs of 1 of 2 members of generation 1 were ended at the time limit, MaxTime = 5 s: "
       "raise 'MaxTime' in input.dat\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.job);
    TempDir dir;
    dir.write("go.sh", c.job);
    // A job marks that it ran (touch first) well within MaxTime, on a busy machine too.
    dir.write("input.dat", input(8, 160.0, 2, "MaxTime = 5\n", "sh go.sh"));
    const auto r = testing_support::run_veltris(dir.path());
    ASSERT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("ERROR: every member of generation 1 failed"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.cause), std::string::npos) << r.out;
  }
}

// A LAMMPS log that ends on a pressure of 5e5 bar or more holds no relaxed
// cell: when that failed every member, the stop names it as the likely cause.
TEST(RunControl, AGenerationFailedOnAPressureNoRelaxedCellHasStopsNamingIt) {
  TempDir dir;
  fs::copy_file(kSiLammpsExample + "/lammps.in", dir.path() / "lammps.in");
  dir.write("go.sh", kLammps + "\nprintf 'Enthalpy = -30.0\\nPressure = 600000\\n' >> log.lammps\n");
  dir.write("input.dat", input(8, 160.0, 2, "", "sh go.sh"));
  const auto r = testing_support::run_veltris_seeded(dir.path(), 3);
  ASSERT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("ERROR: every member of generation 1 failed"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n Likely cause: the LAMMPS run of every member of generation 1 printed a last "
                       "\"Pressure = \" in log.lammps that no relaxed cell has (not finite, or 5e5 bar = 50 GPa or "
                       "more in size)"),
            std::string::npos)
      << r.out;
  // Each member's NOTICE says what was read and the bound it is beyond.
  EXPECT_NE(r.out.find(" NOTICE: generation 1, member 1: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("log.lammps holds a last \"Pressure = \" of 6e+05, beyond the 5e5 bar (50 GPa) in size that "
                       "the program accepts as the pressure of a relaxed cell"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("no pressure of a relaxed cell"), std::string::npos) << r.out;
}

// The parallel road's jobs are cut by its own runner (mpi.py): the stop names
// the time limit as the serial road's does.
TEST(RunControl, AParallelGenerationFailedAtMaxTimeStopsNamingTheTimeLimit) {
  TempDir dir;
  dir.write("input.dat",
            "SystemName = Si\nNumberOfSpecies = 1\nNameOfAtoms = Si\nNumberOfAtoms = 2\nNumberOfFormula = 1 1\n"
            "Volume = 40.0\n@DistanceOfIon\n2.0\nPopSize = 2\nMaxStep = 1\nNumberOfLbest = 2\nKgrid = 0.12 0.06\n"
            "ICode = 1\nNumberOfLocalOptim = 1\nParallel = T\nNumberOfParallel = 1\nMaxTime = 2\nCommand = sh ../go.sh\n");
  dir.write("machinefile", "n1\n");
  dir.write("INCAR_1", "SYSTEM = parallel\n");
  dir.write("POTCAR", "potcar\n");
  dir.write("go.sh", "exec sleep 60\n");
  const auto r = testing_support::run_veltris(dir.path());
  ASSERT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("ERROR: every member of generation 1 failed"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n Likely cause: the run of every member of generation 1 was ended at the time limit, "
                       "MaxTime = 2 s: raise 'MaxTime' in input.dat\n"),
            std::string::npos)
      << r.out;
}

// The run log and the lock are open while the Command runs; it sees neither.
TEST(RunControl, ACommandInheritsOnlyTheStandardStreams) {
  TempDir dir;
  fs::copy_file(kSiLammpsExample + "/lammps.in", dir.path() / "lammps.in");
  dir.write("probe.sh", "for n in 3 4 5 6 7 8 9; do (echo LEAK >&$n) 2>/dev/null; done\n");
  dir.write("input.dat", input(8, 160.0, 1, "", "sh probe.sh; ls /proc/self/fd > fds; " + kLammps));
  const auto r = testing_support::run_veltris(dir.path());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(dir.read("results/VELTRIS.log").find("LEAK"), std::string::npos);
  std::istringstream fds(dir.read("fds"));
  std::set<std::string> seen;
  for (std::string f; fds >> f;) seen.insert(f);
  // ls holds one more itself: the directory it lists.
  EXPECT_EQ(seen, (std::set<std::string>{"0", "1", "2", "3"}));
}

// SIGTERM while cells of 3000 atoms are being generated ends the program
// after moments of work, not once the whole generation is done: sixty such
// members take about half a minute to generate, far beyond the bound. The generation's
// own lines reach out.txt only when it is done, so the signal is sent a moment
// after the generation's header, which is written out before it starts.
TEST(RunControl, SigtermDuringLargeCellGenerationActsPromptly) {
  TempDir dir;
  dir.write("input.dat", input(3000, 60000.0, 60, "", "true"));
  Background run(dir.path());
  ASSERT_TRUE(wait_for_text(dir.path() / "out.txt", " step=           1\n", 240)) << dir.read("out.txt");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto stopped = run.stop(SIGTERM, 60);
  EXPECT_EQ(stopped.status, 128 + SIGTERM);
  EXPECT_LT(stopped.cpu, 5.0) << "processor seconds after the signal (" << stopped.took << " s by the clock)";
  const std::string out = dir.read("out.txt");
  EXPECT_NE(out.find(" Stopped by SIGTERM in generation 1"), std::string::npos) << out;
  EXPECT_EQ(out.find(" run istruct="), std::string::npos) << "no member was run";
}
