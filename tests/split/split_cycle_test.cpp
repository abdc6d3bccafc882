// Split mode through veltris.x: each start writes a generation's input sets
// and stops, a shell loop plays the user's jobs with the stand-ins, and the
// next start collects, ranks and writes the next generation.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "relax/relax.h"
#include "relax/resultfiles.h"
#include "support/background.h"
#include "support/other_user.h"
#include "support/result_text.h"
#include "support/run_program.h"
#include "support/stand_in.h"
#include "support/tempdir.h"

using testing_support::sh_quote;

namespace fs = std::filesystem;
using testing_support::lines_of;
using testing_support::numbers_after;
using testing_support::stand_in;
using testing_support::with_i;
using testing_support::run_command;
using testing_support::run_veltris;
using testing_support::TempDir;

namespace {

const std::string kFrameLine = "+----------------------------------------------------------+";
constexpr int kSplitPop = 3;

struct SplitCode {
  const char* name;
  int icode;
  std::vector<const char*> inputs;   // per-member inputs collected (with $i)
  std::vector<const char*> outputs;  // per-member outputs the job leaves
  std::string job;                   // shell lines for member $i, run in job dir j
  std::vector<std::pair<std::string, std::string>> files;  // the user's own files
  bool logs_energy;                  // the stand-in logs each total energy
  std::string extra = "";            // further input.dat lines
};

void PrintTo(const SplitCode& c, std::ostream* os) { *os << c.name; }

std::string run_fake(const char* fake) { return "(cd j && " + stand_in(fake) + ")\n"; }

const char* kHsd =
    "Geometry = GenFormat {\n  <<< \"dftb.gen\"\n}\nDriver = ConjugateGradient {\n  LatticeOpt = No\n}\n"
    "Hamiltonian = DFTB {\n  SCC = No\n}\nOptions { WriteDetailedOut = Yes }\n";

std::vector<SplitCode> codes() {
  return {
      {"VASP", 1, {"POSCAR_$i"}, {"OUTCAR_$i", "CONTCAR_$i"},
       "cp POSCAR_$i j/POSCAR; cp INCAR j/\n" + run_fake("fake_vasp.py") +
           "cp j/OUTCAR OUTCAR_$i; cp j/CONTCAR CONTCAR_$i\n",
       {{"INCAR", "SYSTEM = split\n"}}, false},
      {"SIESTA", 2, {"siesta.STRUCT_IN_$i"}, {"siesta.STRUCT_OUT_$i", "siesta.out_$i"},
       "cp siesta.STRUCT_IN_$i j/siesta.STRUCT_IN; cp sinput j/siesta.fdf\n" + run_fake("fake_siesta.py") +
           "cp j/siesta.STRUCT_OUT siesta.STRUCT_OUT_$i; cp j/siesta.out siesta.out_$i\n",
       {{"sinput", "SystemLabel siesta\nMD.TypeOfRun CG\n"}}, true},
      {"GULP", 3, {"gulpinput_$i"}, {"gulpopt_$i"},
       "cp gulpinput_$i j/gulpinput\n" + run_fake("fake_gulp.py") + "cp j/gulpopt gulpopt_$i\n", {}, false},
      {"CASTEP", 5, {"POSCAR_$i"}, {"castep.castep_$i", "castep-out.cell_$i"},
       "cp castep.cell_$i j/castep.cell; cp cparam j/castep.param\n" + run_fake("fake_castep.py") +
           "cp j/castep.castep castep.castep_$i; cp j/castep-out.cell castep-out.cell_$i\n",
       {{"cparam", "task : geometryoptimization\n"}}, true},
      {"Gaussian", 7, {"POSCAR_$i"}, {"gsoutput_$i"},
       "cp Ginput_$i j/gsinput\n" + run_fake("fake_gaussian.py") + "cp j/gsoutput gsoutput_$i\n",
       {{"gsinput_1", "#p opt\n\ntitle\n\n0 1\n"}}, false, "Cluster = T\n"},
      {"DFTB+", 8, {"dftb.gen-$i"}, {"detailed.out-$i", "geom.out.gen-$i"},
       "cp dftb.gen-$i j/dftb.gen; cp dftb_in.hsd-$i j/dftb_in.hsd\n" + run_fake("fake_dftb.py") +
           "cp j/detailed.out detailed.out-$i; cp j/geom.out.gen geom.out.gen-$i\n",
       {{"dftb_in.hsd", kHsd}}, true},
  };
}

std::string split_input(int icode, const std::string& extra = "") {
  return "SystemName = MgO\nNumberOfSpecies = 2\nNameOfAtoms = Mg O\nNumberOfAtoms = 2 2\n"
         "NumberOfFormula = 1 1\nVolume = 70.0\n@DistanceOfIon\n1.6 1.6\n1.6 1.6\nPopSize = " +
         std::to_string(kSplitPop) + "\nMaxStep = 2\nNumberOfLbest = 2\nKgrid = 0.12 0.06\nSplit = T\nICode = " +
         std::to_string(icode) + "\nNumberOfLocalOptim = 1\nCommand = true\n" + extra;
}

// Every file under dir with its content: "nothing changed" means equal maps.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> m;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::error_code ec;  // a link that leads nowhere is no file
    if (!e.is_regular_file(ec)) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    m[fs::relative(e.path(), dir).string()] = s.str();
  }
  return m;
}

std::string step_of(const TempDir& dir) {
  std::istringstream s(dir.read("step"));
  std::string w;
  s >> w;
  return w;
}

void run_jobs(const TempDir& dir, const SplitCode& c) {
  const std::string script = "for i in $(seq 1 " + std::to_string(kSplitPop) + "); do\nrm -rf j; mkdir j\n" + c.job +
                             "[ -f j/fake_energies.log ] && cat j/fake_energies.log >> energies.log\ndone\nrm -rf j\n";
  dir.write("jobs.sh", script);
  const auto r = run_command("cd " + sh_quote(dir.path()) + " && PATH=/usr/bin:/bin sh jobs.sh 2>&1");
  ASSERT_EQ(r.status, 0) << r.out;
}

void cycle(const SplitCode& c) {
  TempDir dir;
  for (const auto& [name, text] : c.files) dir.write(name, text);
  dir.write("input.dat", split_input(c.icode, c.extra));
  dir.write("POSCAR_ref", "the user's own reference\n");
  // Outputs of member 1 left from some earlier generation.
  for (const char* o : c.outputs) dir.write(with_i(o, 1), "stale\n");

  auto r = run_veltris(dir.path());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(step_of(dir), "2");
  // The start's last line says what comes next.
  EXPECT_NE(r.out.find("Split mode: wrote the inputs of generation 1 for members 1 to " + std::to_string(kSplitPop) +
                       "; run them, then start veltris.x again in this directory to collect them.\n"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(fs::exists(dir.path() / "results/pso_ini_1"));
  for (int i = 1; i <= kSplitPop; ++i)
    for (const char* f : c.inputs) EXPECT_TRUE(fs::exists(dir.path() / with_i(f, i))) << with_i(f, i);
  for (const char* o : c.outputs) {
    EXPECT_FALSE(fs::exists(dir.path() / with_i(o, 1))) << "stale " << o;
    EXPECT_EQ(dir.read(with_i(o, 1) + ".old1"), "stale\n") << "an output never collected is kept aside";
  }

  run_jobs(dir, c);
  // One output missing: nothing is collected or removed, step stays.
  const std::string gone = with_i(c.outputs[0], 2);
  fs::rename(dir.path() / gone, dir.path() / "aside");
  const auto before = snapshot(dir.path());
  r = run_veltris(dir.path());
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find(" ERROR: split mode: generation 1 cannot be collected, 1 member(s) lack files:\n  member 2: " +
                       gone + "\n A job still running: wait for it to end"),
            std::string::npos)
      << r.out;
  auto after = snapshot(dir.path());
  after.erase("results/VELTRIS.log");
  auto expected = before;
  expected.erase("results/VELTRIS.log");
  EXPECT_EQ(after, expected);
  fs::rename(dir.path() / "aside", dir.path() / gone);

  r = run_veltris(dir.path());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(step_of(dir), "3");
  run_jobs(dir, c);
  r = run_veltris(dir.path());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(step_of(dir), "3");
  // The start that collects the last generation ends the search as a run
  // without split mode does, on the number past MaxStep.
  EXPECT_TRUE(r.out.ends_with("\n step=           3\n")) << r.out;
  EXPECT_TRUE(dir.read("results/VELTRIS.log").ends_with("\n  Step :   3\n")) << dir.read("results/VELTRIS.log");
  for (int i = 1; i <= kSplitPop; ++i)
    for (const char* f : c.outputs) EXPECT_FALSE(fs::exists(dir.path() / with_i(f, i)));
  EXPECT_EQ(dir.read("POSCAR_ref"), "the user's own reference\n");

  // Each record says how its member was made, as a run without split mode
  // says it: the start that collects is not the one that drew the member.
  // Generation 1 is drawn by symmetry (GenType 1; on the grid where that
  // fails), in the volume of the input: Volume= is that of the cell the
  // record holds, as the member's input file gives it to its digits.
  const std::string archive = dir.read("results/struct.dat");
  const auto groups = numbers_after(archive, " Space Group=");
  ASSERT_EQ(groups.size(), static_cast<size_t>(2 * kSplitPop));
  for (int m = 0; m < 2 * kSplitPop; ++m) {
    SCOPED_TRACE("record " + std::to_string(m + 1));
    const size_t at = archive.find("nstruct=" + std::string(5 - std::to_string(m + 1).size(), ' ') +
                                   std::to_string(m + 1));
    ASSERT_NE(at, std::string::npos);
    const std::string head = archive.substr(at, archive.find("Number Species=", at) - at);
    const double volume = numbers_after(head, " Volume=").at(0);
    EXPECT_GT(volume, 1.0) << head;
    if (m >= kSplitPop) continue;
    if (c.extra.empty()) {
      if (head.find(" GenType: Symmetry\n") != std::string::npos) {
        EXPECT_TRUE(groups[m] >= 1 && groups[m] <= 230) << head;
      } else {
        EXPECT_NE(head.find(" GenType: Grid\n"), std::string::npos) << head;
      }
      EXPECT_NEAR(volume, 70.0, 1e-3) << head;
    } else {
      EXPECT_EQ(head.find(" GenType: Other\n"), std::string::npos) << head;
    }
  }

  // Each generation once, every member relaxed (the stand-ins' energies per atom).
  const auto recorded = numbers_after(archive, "Energy=");
  ASSERT_EQ(recorded.size(), static_cast<size_t>(2 * kSplitPop));
  if (c.logs_energy) {
    std::istringstream in(dir.read("energies.log"));
    std::vector<double> logged;
    for (double x; in >> x;) logged.push_back(x);
    ASSERT_EQ(logged.size(), recorded.size());
    for (size_t m = 0; m < logged.size(); ++m) EXPECT_NEAR(recorded[m], logged[m] / 4, 1e-6) << m;
  } else {
    // A start the stand-in cannot relax fails alone; most members come back relaxed.
    int relaxed = 0;
    for (double e : recorded) relaxed += std::abs(e) < 1e5;
    EXPECT_GE(relaxed, kSplitPop) << dir.read("results/struct.dat");
  }

  // A start after the last generation says the search is finished and changes
  // no result: its log only gains that start's lines at its end.
  const auto done = snapshot(dir.path());
  r = run_veltris(dir.path());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Split mode: the search is finished; generation 2 (MaxStep) was collected"),
            std::string::npos)
      << r.out;
  auto again = snapshot(dir.path());
  const std::string log_before = done.at("results/VELTRIS.log"), log_after = again.at("results/VELTRIS.log");
  EXPECT_EQ(log_after.substr(0, log_before.size()), log_before);
  EXPECT_NE(log_after.find("Split mode: the search is finished", log_before.size()), std::string::npos);
  again.erase("results/VELTRIS.log");
  auto kept = done;
  kept.erase("results/VELTRIS.log");
  EXPECT_EQ(again, kept);
}

}  // namespace

class SplitCycle : public testing::TestWithParam<SplitCode> {};
TEST_P(SplitCycle, RunsToMaxStepWithTheJobsOutsideAndRefusesIncompleteGenerations) { cycle(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Codes, SplitCycle, testing::ValuesIn(codes()),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           return n == "DFTB+" ? std::string("DFTB") : n;
                         });

// Combinations that could give no result are refused before anything is
// written; XYZ relaxes nothing, so outside split mode its members would be
// recorded with made-up energies.
TEST(SplitInput, RefusedCombinationsStopAtInput) {
  std::string xyz_alone = split_input(10);
  xyz_alone.erase(xyz_alone.find("Split = T\n"), 10);
  struct Case {
    std::string input, message;
    std::string step;  // content of `step` before the start, when any
  } cases[] = {
      {split_input(9), "'Split' = T cannot be used with 'ICode' = 9", ""},
      {split_input(3, "Parallel = T\n"), "'Parallel' = T needs 'ICode' = 1", ""},
      {split_input(1), "'step' holds 2", "2\n"},
      {xyz_alone, "ERROR: 'ICode' = 10 (XYZ) needs 'Split' = T", ""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.write("input.dat", c.input);
    if (!c.step.empty()) dir.write("step", c.step);
    const auto r = run_veltris(dir.path());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir.path() / "POSCAR_1"));
    EXPECT_FALSE(fs::exists(dir.path() / "results/pso_ini_1"));
  }
}

// ICode 10 writes structures only: generation 1 is written, a restart is refused.
TEST(SplitInput, XyzWritesTheFirstGenerationAndRefusesARestart) {
  TempDir dir;
  dir.write("input.dat", split_input(10));
  auto r = run_veltris(dir.path());
  ASSERT_EQ(r.status, 0) << r.out;
  const auto check = run_command("cd " + sh_quote(dir.path()) +
                                 " && /usr/bin/python3 -c \"import ase.io, io\nfor i in (1,2,3):\n"
                                 " a=ase.io.read('in_%d.xyz'%i,format='xyz')\n"
                                 " l=open('POSCAR_%d'%i).read().splitlines(); l.insert(5,'Mg O')\n"
                                 " b=ase.io.read(io.StringIO(chr(10).join(l)+chr(10)),format='vasp')\n"
                                 " print(len(a), len(b), ''.join(a.get_chemical_symbols()))\" 2>&1");
  EXPECT_EQ(check.out, "4 4 MgMgOO\n4 4 MgMgOO\n4 4 MgMgOO\n");
  r = run_veltris(dir.path());
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("'ICode' = 10"), std::string::npos) << r.out;
}

// Parallel VASP (Parallel = T, mpi.py) ------------------------------------

namespace {

// A parallel run of `members` members over `dirs` job directories with the
// VASP stand-in; `go` is the job each directory runs (in caldir<n>).
void parallel_setup(const TempDir& dir, int members, int dirs, int steps = 1,
                    const std::string& go = stand_in("fake_vasp.py") + "\n") {
  std::string text = split_input(1, "") + "Parallel = T\nNumberOfParallel = " + std::to_string(dirs) + "\n";
  text.replace(text.find("Split = T\n"), 10, "");
  text.replace(text.find("Command = true"), 14, "Command = sh ../go.sh");
  text.replace(text.find("PopSize = 3"), 11, "PopSize = " + std::to_string(members));
  text.replace(text.find("MaxStep = 2"), 11, "MaxStep = " + std::to_string(steps));
  dir.write("input.dat", text);
  dir.write("go.sh", go);
  dir.write("machinefile", "n1\nn2\nn3\nn4\n");
  dir.write("INCAR_1", "SYSTEM = parallel\n");
  dir.write("POTCAR", "potcar\n");
}

// The numbers of a text's lines from `from` on, `count` lines, three per line.
std::vector<double> rows_of(const std::vector<std::string>& lines, size_t from, size_t count) {
  std::vector<double> v;
  for (size_t k = from; k < from + count && k < lines.size(); ++k) {
    std::istringstream in(lines[k]);
    double x[3] = {0, 0, 0};
    in >> x[0] >> x[1] >> x[2];
    v.insert(v.end(), x, x + 3);
  }
  return v;
}

void expect_near(const std::vector<double>& a, const std::vector<double>& b, double tol) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(a[k], b[k], tol) << "value " << k;
}

// Of three members, member 2 alone failed: the others are neither named nor
// recorded failed.
void expect_only_member_2_failed(const TempDir& dir, const std::string& out) {
  EXPECT_EQ(out.find("member 1:"), std::string::npos) << out;
  EXPECT_EQ(out.find("member 3:"), std::string::npos) << out;
  const auto energies = numbers_after(dir.read("results/struct.dat"), "Energy=");
  ASSERT_EQ(energies.size(), 3u);
  EXPECT_EQ(energies[1], 610612509.0);
  EXPECT_LT(std::abs(energies[0]), 1e5);
  EXPECT_LT(std::abs(energies[2]), 1e5);
}

}  // namespace

// Every member's record holds that member's own starting and relaxed
// structure, whatever the number of job directories: the k-th blocks of
// pso_ini and pso_opt and the k-th record of struct.dat belong to POSCAR_k,
// which holds what the generator drew for member k.
TEST(SplitParallel, EveryRecordHoldsItsOwnMemberWhateverTheJobDirectories) {
  const int natom = 4;
  for (const auto& [members, dirs] : std::vector<std::pair<int, int>>{{3, 2}, {5, 2}, {3, 3}}) {
    SCOPED_TRACE(std::to_string(members) + " members over " + std::to_string(dirs) + " directories");
    TempDir dir;
    parallel_setup(dir, members, dirs);
    // not members: never run, never touched
    const std::string stray = "POSCAR_" + std::to_string(members + 1);
    dir.write("POSCAR_ref", "the user's own reference\n");
    dir.write("POSCAR_0", "the user's own POSCAR_0\n");
    dir.write(stray, "left by a run with more members\n");
    const auto r = testing_support::run_veltris_seeded(dir.path(), 7);
    ASSERT_EQ(r.status, 0) << r.out;
    // Starting blocks: each one is the member's POSCAR_<k> as it stands.
    std::string members_poscars;
    for (int k = 1; k <= members; ++k) members_poscars += dir.read("POSCAR_" + std::to_string(k));
    EXPECT_EQ(dir.read("results/pso_ini_1"), members_poscars);
    const auto opt = lines_of(dir.read("results/pso_opt_1"));
    const auto archive = dir.read("results/struct.dat");
    ASSERT_EQ(opt.size(), static_cast<size_t>(members * (8 + natom)));
    size_t at = 0;
    for (int k = 1; k <= members; ++k) {
      SCOPED_TRACE("member " + std::to_string(k));
      const auto poscar = lines_of(dir.read("POSCAR_" + std::to_string(k)));
      const auto lattice = rows_of(poscar, 2, 3), positions = rows_of(poscar, 7, natom);
      // the relaxed block: the stand-in keeps the cell it was given
      const auto block = std::vector<std::string>(opt.begin() + (k - 1) * (8 + natom), opt.begin() + k * (8 + natom));
      EXPECT_LT(std::abs(std::stod(block[0])), 1e5) << "a relaxed energy";
      expect_near(rows_of(block, 3, 3), lattice, 1e-9);
      // the archive's record: the initial cell and positions, and the relaxed cell
      at = archive.find("Initial Structure", at);
      ASSERT_NE(at, std::string::npos);
      const auto record = lines_of(archive.substr(at, archive.find("nstruct", at) - at));
      const auto lat_at = std::find(record.begin(), record.end(), " lat_matrix") - record.begin();
      const auto pos_at = std::find(record.begin(), record.end(), " Atomic Positions") - record.begin();
      expect_near(rows_of(record, lat_at + 1, 3), lattice, 1e-7);
      expect_near(rows_of(record, pos_at + 1, natom), positions, 1e-7);
      const auto opt_at = std::find(record.begin(), record.end(), "            Optimized Structure") - record.begin();
      const auto relaxed_lat = std::find(record.begin() + opt_at, record.end(), " lat_matrix") - record.begin();
      expect_near(rows_of(record, relaxed_lat + 1, 3), lattice, 1e-7);
      ++at;
    }
    EXPECT_EQ(dir.read("POSCAR_ref"), "the user's own reference\n");
    EXPECT_EQ(dir.read("POSCAR_0"), "the user's own POSCAR_0\n");
    EXPECT_EQ(dir.read(stray), "left by a run with more members\n");
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
      const auto name = e.path().filename();
      if (name == "POSCAR_ref" || name == "POSCAR_0" || name == stray) {
        EXPECT_EQ(e.path().parent_path(), dir.path()) << e.path();
      }
    }
  }
}

// A failure of mpi.py itself (a file it needs is missing, one it writes
// cannot be written, in a job thread too) stops the run framed, naming mpi.py
// and the reason in one line, with what earlier generations recorded kept; a
// member whose own run failed fails alone with the notice naming it.
TEST(SplitParallel, AFailureOfMpiPyStopsTheRunFramedAndAFailedMemberFailsAlone) {
  const std::string fake = stand_in("fake_vasp.py") + "\n";
  struct Case {
    const char* what;
    int steps;
    std::string go;
    const char* missing;      // a file of the working directory taken away
    std::string reason;       // "" : the run goes on
    int generations_kept;     // generations whose records stay
  } cases[] = {
      {"no POTCAR", 1, fake, "POTCAR", "mpi.py: cannot copy POTCAR to caldir1/POTCAR: No such file or directory", 0},
      // In generation 2 the relaxed structure of each member cannot be written
      // (a directory in its place) inside the job threads.
      {"a file a job thread cannot write", 2,
       fake + "if [ -e ../results/pso_sor_1 ]; then rm -f ini; mkdir ini; fi\n", nullptr,
       "ini: Is a directory", 1},
      // The member run in caldir2 first (member 2) reports a diverged energy.
      {"a member whose run failed", 1,
       fake + "if [ \"${PWD##*/}\" = caldir2 ]; then " +
           stand_in("spoil_energy.py") + " OUTCAR 'enthalpy is' 5 -1e300; fi\n",
       nullptr, "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    parallel_setup(dir, 3, 2, c.steps, c.go);
    if (c.missing) fs::remove(dir.path() / c.missing);
    const auto r = testing_support::run_veltris_seeded(dir.path(), 3);
    EXPECT_EQ(r.out.find("Traceback"), std::string::npos) << r.out;
    if (c.reason.empty()) {
      ASSERT_EQ(r.status, 0) << r.out;
      const size_t notice = r.out.find(" NOTICE: generation 1, member 2: energy ");
      ASSERT_NE(notice, std::string::npos) << r.out;
      EXPECT_NE(r.out.substr(notice, r.out.find('\n', notice) - notice)
                    .find("(getenth.py) is not physical; it counts as a failed run (610612509)"),
                std::string::npos)
          << r.out;
      expect_only_member_2_failed(dir, r.out);
      continue;
    }
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(kFrameLine), std::string::npos) << r.out;
    const size_t at = r.out.find("ERROR: the helper script mpi.py failed with exit status 1: mpi.py: ");
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
    EXPECT_NE(line.find(c.reason), std::string::npos) << line;
    const auto energies = numbers_after(
        fs::exists(dir.path() / "results/struct.dat") ? dir.read("results/struct.dat") : "", "Energy=");
    EXPECT_EQ(energies.size(), static_cast<size_t>(3 * c.generations_kept));
    EXPECT_EQ(fs::exists(dir.path() / "results/pso_opt_1"), c.generations_kept > 0);
  }
}

// Stage templates follow the rule of a serial run: every INCAR_<k> must be
// there before any job starts (a framed stop naming it otherwise), and each
// job directory's INCAR holds its template's bytes, line ends included,
// without a leading byte-order mark.
TEST(SplitParallel, StageTemplatesAreCheckedBeforeAnyJobAndHandedOnWithoutTheirMark) {
  const std::string logged = "echo ran >> ../runs.log\n" + stand_in("fake_vasp.py") + "\n";
  {
    TempDir dir;
    parallel_setup(dir, 3, 2, 1, logged);
    std::string text = dir.read("input.dat");
    text.replace(text.find("NumberOfLocalOptim = 1"), 22, "NumberOfLocalOptim = 2");
    dir.write("input.dat", text);
    const auto r = run_veltris(dir.path());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(kFrameLine), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("'INCAR_2'"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir.path() / "runs.log")) << "a job ran";
  }
  {
    TempDir dir;
    parallel_setup(dir, 3, 2, 1, logged);
    const std::string incar = "SYSTEM = parallel\r\nISIF = 3\r\n";
    dir.write("INCAR_1", "\xEF\xBB\xBF" + incar);
    const auto r = run_veltris(dir.path());
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(dir.read("caldir1/INCAR"), incar);
    EXPECT_EQ(dir.read("caldir2/INCAR"), incar);
  }
}

// The program's reading of input.dat is the one the jobs run by: a trailing
// comment on NumberOfLocalOptim still gives two stages (INCAR_1, then
// INCAR_2), and a Command that runs the user's executable job script as
// ./submit.sh finds it executable in every job directory.
TEST(SplitParallel, AnExecutableJobScriptRunsEveryStageTheProgramReads) {
  TempDir dir;
  parallel_setup(dir, 3, 2);
  std::string text = dir.read("input.dat");
  text.replace(text.find("NumberOfLocalOptim = 1"), 22, "NumberOfLocalOptim = 2   # two stages");
  text.replace(text.find("Command = sh ../go.sh"), 21, "Command = ./submit.sh");
  dir.write("input.dat", text + "MaxTime = 600 # ten minutes\n");
  dir.write("INCAR_2", "SYSTEM = second\n");
  dir.write("submit.sh", "#!/bin/sh\nhead -1 INCAR >> ../stages.log\n" + stand_in("fake_vasp.py") + "\n");
  fs::permissions(dir.path() / "submit.sh", fs::perms(0755));
  const auto r = testing_support::run_veltris_seeded(dir.path(), 5);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("NOTICE"), std::string::npos) << r.out;
  const auto energies = numbers_after(dir.read("results/struct.dat"), "Energy=");
  ASSERT_EQ(energies.size(), 3u);
  for (double e : energies) EXPECT_LT(std::abs(e), 1e5) << "every member recorded with its energy";
  auto stages = lines_of(dir.read("stages.log"));
  std::sort(stages.begin(), stages.end());
  EXPECT_EQ(stages, (std::vector<std::string>{"SYSTEM = parallel", "SYSTEM = parallel", "SYSTEM = parallel",
                                              "SYSTEM = second", "SYSTEM = second", "SYSTEM = second"}));
}

// Settings with which no job could run as asked stop the run framed, naming
// the file or key, before any job runs: a machinefile with fewer lines than
// job directories (some would get no machine), no job directory, k-point
// spacings from which no KPOINTS can be made.
TEST(SplitParallel, SettingsNoJobCanRunByStopFramedBeforeAnyJob) {
  const struct {
    const char* what;
    const char* machinefile;
    const char* extra;  // input.dat lines that override the set-up's
    const char* said;
  } cases[] = {
      {"no machinefile", nullptr, "", "ERROR: cannot read 'machinefile': No such file or directory"},
      {"a machinefile of one line for two directories", "n1\n", "",
       "ERROR: 'machinefile' holds 1 host, but the 2 job directories of 'NumberOfParallel' = 2 need at least 2 hosts"},
      {"an empty machinefile", "", "",
       "ERROR: 'machinefile' holds 0 hosts, but the 2 job directories of 'NumberOfParallel' = 2 need at least 2 hosts"},
      {"a blank line and a remark are no hosts", "n1\n\n# our hosts\n", "",
       "ERROR: 'machinefile' holds 1 host, but the 2 job directories of 'NumberOfParallel' = 2 need at least 2 hosts"},
      {"no job directory", "n1\n", "NumberOfParallel = 0\n",
       "ERROR: 'NumberOfParallel' must be at least 1 with 'Parallel' = T"},
      {"a spacing of 0", "n1\nn2\n", "Kgrid = 0.1 0\n", "ERROR: 'Kgrid' must hold two positive k-point spacings"},
      // the member's starting cell and the stage whose spacing it is: the
      // only stage of a one-stage run takes the second
      {"a spacing that gives a grid no code can run", "n1\nn2\n", "Kgrid = 1e-300 1e-300\n",
       "ERROR: 'Kgrid' value 2 = 1e-300 gives more than 10^9 k-point divisions along reciprocal vector 1 of the "
       "starting cell of member 1 (POSCAR_1) for stage 1; no code can run more than 1000"},
      {"a first spacing no grid can take, two stages", "n1\nn2\n", "NumberOfLocalOptim = 2\nKgrid = 1e-7 0.06\n",
       "ERROR: 'Kgrid' value 1 = 1e-07 gives"},
      {"the same, the stage named", "n1\nn2\n", "NumberOfLocalOptim = 2\nKgrid = 1e-7 0.06\n",
       "of the starting cell of member 1 (POSCAR_1) for stage 1; no code"},
      {"a last spacing no grid can take, three stages", "n1\nn2\n", "NumberOfLocalOptim = 3\nKgrid = 0.06 1e-7\n",
       "of the starting cell of member 1 (POSCAR_1) for stage 3; no code"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    parallel_setup(dir, 3, 2, 1, "echo ran >> ../runs.log\n" + stand_in("fake_vasp.py") + "\n");
    if (c.machinefile)
      dir.write("machinefile", c.machinefile);
    else
      fs::remove(dir.path() / "machinefile");
    // a key given again: the first one holds
    dir.write("input.dat", c.extra + dir.read("input.dat"));
    dir.write("INCAR_2", "SYSTEM = second\n");
    dir.write("INCAR_3", "SYSTEM = third\n");
    const auto r = run_veltris(dir.path());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(kFrameLine), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir.path() / "runs.log")) << "a job ran";
  }
}

// The program reads machinefile once and hands mpi.py the hosts: a
// byte-order mark, blank lines and '#' remarks are no hosts, so n1 and n2
// are dealt one to each job directory. A start, the first or a pick-up,
// removes only the job directories of earlier runs (caldir<n> with the
// program's mark): the user's caldir_backup/, caldirs.txt and unmarked
// caldir6/ stay as they are.
TEST(SplitParallel, HostsAreMachinefilesRealLinesAndAStartKeepsTheUsersCaldirNames) {
  TempDir dir;
  parallel_setup(dir, 2, 2, 1);
  dir.write("machinefile", "\xEF\xBB\xBF# our hosts\r\nn1\r\n\r\n  n2   # the second\r\n");
  dir.write("caldir_backup/OUTCAR", "an old OUTCAR\n");
  dir.write("caldirs.txt", "notes\n");
  dir.write("caldir5/old", "left by an earlier run\n");
  dir.write("caldir5/.veltris-caldir", "");
  dir.write("caldir6/mine", "the user's\n");
  auto r = testing_support::run_veltris_seeded(dir.path(), 3);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(dir.read("caldir1/snodefile"), "n1\n");
  EXPECT_EQ(dir.read("caldir2/snodefile"), "n2\n");
  EXPECT_FALSE(fs::exists(dir.path() / "caldir5"));
  EXPECT_EQ(dir.read("caldir6/mine"), "the user's\n");
  EXPECT_EQ(dir.read("caldir_backup/OUTCAR"), "an old OUTCAR\n");
  EXPECT_EQ(dir.read("caldirs.txt"), "notes\n");
  // a pick-up that runs generation 2
  std::string text = dir.read("input.dat");
  text.replace(text.find("MaxStep = 1"), 11, "MaxStep = 2");
  dir.write("input.dat", "PickUp = T\nPickStep = 1\n" + text);
  r = testing_support::run_veltris_seeded(dir.path(), 4);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(fs::exists(dir.path() / "results/pso_opt_2"));
  EXPECT_EQ(dir.read("caldir_backup/OUTCAR"), "an old OUTCAR\n");
  EXPECT_EQ(dir.read("caldirs.txt"), "notes\n");
}

// What concerns one member fails that member alone with the NOTICE that
// names it, the file and the reason: a CONTCAR its job left as a directory
// or a FIFO, an OUTCAR left as a FIFO, a job that wrote nothing at all, a
// stage-1 CONTCAR cut inside its last number or whose cell collapsed, judged
// before it becomes stage 2's POSCAR in the serial road's words, a relaxed
// coordinate printed out of bounds. Member 2 runs in caldir2, whose own
// record agrees. A FIFO would hold a reader that opens it for ever: every
// run is bounded.
TEST(SplitParallel, OneMembersBadOutputFailsThatMemberAloneWithANoticeNamingTheFile) {
  const std::string fake = stand_in("fake_vasp.py") + "\n";
  const std::string in_caldir2 = "if [ \"${PWD##*/}\" = caldir2 ]; then ";
  const struct {
    const char* what;
    std::string go;
    std::string notice;
    int stages = 1;
  } cases[] = {
      {"a CONTCAR that is a directory", fake + in_caldir2 + "rm CONTCAR; mkdir CONTCAR; fi\n",
       "cannot read caldir2/CONTCAR: Is a directory (mpi.py)"},
      {"a job that wrote nothing", in_caldir2 + "exit 1; fi\n" + fake,
       "caldir2/OUTCAR and caldir2/CONTCAR are missing after stage 1: the run ended with exit status 1 without "
       "writing them (mpi.py)"},
      {"a stage-1 CONTCAR that is a FIFO",
       fake + in_caldir2 + "grep -q parallel INCAR && rm CONTCAR && mkfifo CONTCAR; fi\n",
       "cannot read caldir2/CONTCAR: it is a FIFO (named pipe), not a regular file (mpi.py)", 2},
      {"an OUTCAR of the last stage that is a FIFO", fake + in_caldir2 + "rm OUTCAR; mkfifo OUTCAR; fi\n",
       "cannot read caldir2/OUTCAR: it is a FIFO (named pipe), not a regular file (mpi.py)"},
      // {divisions}: the count and the vector by the program's own rule for
      // the cell the job left, with the spacing of stage 2
      {"a stage-1 cell whose third row collapsed",
       fake + in_caldir2 + "grep -q parallel INCAR && /usr/bin/python3 -c \"t = open('CONTCAR').readlines(); "
           "t[4] = ' '.join(repr(float(x) * 1e-6) for x in t[4].split()) + '\\\\n'; "
           "open('CONTCAR', 'w').write(''.join(t))\"; fi\n",
       "caldir2/CONTCAR after stage 1 holds a cell that gives {divisions} for 'Kgrid' value 2 = 0.06; no code can "
       "run more than 1000 (mpi.py)",
       2},
      // as printed: the conversion into the cell would make it -999.5
      {"a relaxed coordinate printed as -1000.5",
       fake + in_caldir2 + "/usr/bin/python3 -c \"t = open('CONTCAR').readlines(); "
           "k = [j for j, l in enumerate(t) if l.strip()[:1] in ('D', 'd')][0] + 1; f = t[k].split(); "
           "f[0] = '-1000.5'; t[k] = ' '.join(f) + '\\\\n'; open('CONTCAR', 'w').write(''.join(t))\"; fi\n",
       "the relaxed position of atom 1 in caldir2/CONTCAR (fractional coordinate -1000.5) (mpi.py) is not physical"},
      {"a stage-1 CONTCAR cut inside its last number",
       fake + in_caldir2 + "grep -q parallel INCAR && sed -n '/^$/q;p' CONTCAR | head -c -2 > cut && mv cut CONTCAR; fi\n",
       "caldir2/CONTCAR after stage 1 holds 3 whole atom rows of its 4 atoms: the run stopped while writing it, so "
       "its relaxed structure is lost (contcar.py)",
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    parallel_setup(dir, 3, 2, 1, c.go);
    if (c.stages > 1) {
      std::string text = dir.read("input.dat");
      text.replace(text.find("NumberOfLocalOptim = 1"), 22, "NumberOfLocalOptim = " + std::to_string(c.stages));
      dir.write("input.dat", text);
      dir.write("INCAR_2", "SYSTEM = second\n");
    }
    const auto r = testing_support::run_veltris_seeded(dir.path(), 3, 120);
    ASSERT_EQ(r.status, 0) << r.out;
    std::string notice = c.notice;
    if (const auto at = notice.find("{divisions}"); at != std::string::npos) {
      const auto cell = relax::read_poscar((dir.path() / "caldir2/CONTCAR").string());
      ASSERT_TRUE(cell);
      const auto k = relax::kgrid_divisions(cell->lat, 0.06);
      int i = 0;
      while (i < 3 && k[i] <= relax::kMostKgridDivisions) ++i;
      ASSERT_LT(i, 3) << "the cell collapsed";
      notice.replace(at, 11, std::to_string(k[i]) + " k-point divisions along reciprocal vector " + std::to_string(i + 1));
    }
    EXPECT_NE(r.out.find(" NOTICE: generation 1, member 2: " + notice + "; it counts as a failed run (610612509)\n"),
              std::string::npos)
        << r.out;
    expect_only_member_2_failed(dir, r.out);
    // member 2 alone ran in caldir2: its block there is the one in pso_opt_1
    const auto opt = lines_of(dir.read("results/pso_opt_1"));
    ASSERT_EQ(opt.size(), 3u * 12u);
    EXPECT_EQ(lines_of(dir.read("caldir2/opt")), std::vector<std::string>(opt.begin() + 12, opt.begin() + 24));
  }
}

// Puts -1.0E+300 in place of the first coordinate of the first atom of a
// structure file, as a run that diverged prints it.
const char* kSpoil =
    "import sys\n"
    "t = open(sys.argv[1]).readlines()\n"
    "k = [j for j, l in enumerate(t) if l.strip()[:1] in ('D', 'd')][0] + 1\n"
    "f = t[k].split()\n"
    "f[0] = '-1.0E+300'\n"
    "t[k] = ' '.join(f) + '\\n'\n"
    "open(sys.argv[1], 'w').write(''.join(t))\n";

// Member 2's relaxed structure holds a coordinate no code can make. Its
// verdict reaches every record of it, on the parallel road (mpi.py writes the
// blocks) and on the split road (the collector writes them) alike: the first
// line of its pso_opt block, its struct.dat record and pso_sor say
// 610612509, the block holds the structure handed to the code, the notice
// names the member and the file where it was read, and no result file holds
// the number written out in full, so that the README's best-structure
// one-liner, which reads the blocks' first lines, never names member 2.
TEST(SplitParallel, AFailedRelaxedStructureFailsEveryRecordOfItsMemberOnEveryRoad) {
  const auto check = [&](const TempDir& dir, const std::string& out, const std::string& where) {
    const std::string notice = " NOTICE: generation 1, member 2: the relaxed position of atom 1 in " + where +
                               " is not physical; it counts as a failed run (610612509)\n";
    const size_t at = out.find(notice);
    EXPECT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.find(notice, at + 1), std::string::npos) << "said once";
    expect_only_member_2_failed(dir, out);
    const auto opt = lines_of(dir.read("results/pso_opt_1"));
    const auto ini = lines_of(dir.read("results/pso_ini_1"));
    ASSERT_EQ(opt.size(), 3u * 12u);
    const auto energies = numbers_after(dir.read("results/struct.dat"), "Energy=");
    std::vector<double> sorted;
    for (const auto& l : lines_of(dir.read("results/pso_sor_1"))) sorted.push_back(std::stod(l));
    ASSERT_EQ(energies.size(), 3u);
    for (int m = 0; m < 3; ++m) EXPECT_NEAR(std::stod(opt[12 * m]), energies[m], 1e-6) << "member " << m + 1;
    EXPECT_EQ(opt[12], "610612509");
    EXPECT_EQ(std::vector<std::string>(opt.begin() + 13, opt.begin() + 24),
              std::vector<std::string>(ini.begin() + 11, ini.begin() + 22))
        << "the block of member 2 holds its start";
    auto want = energies;
    std::sort(want.begin(), want.end());
    ASSERT_EQ(sorted.size(), 3u);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(sorted[k], want[k], 1e-6);
    EXPECT_EQ(sorted[2], 610612509.0);
    for (const auto& e : fs::directory_iterator(dir.path() / "results"))
      for (const auto& l : lines_of(dir.read("results/" + e.path().filename().string())))
        EXPECT_LT(l.size(), 200u) << e.path();
  };
  {
    SCOPED_TRACE("parallel");
    TempDir dir;
    dir.write("spoil.py", kSpoil);
    parallel_setup(dir, 3, 2, 1,
                   stand_in("fake_vasp.py") + "\nif [ \"${PWD##*/}\" = caldir2 ]; then "
                   "/usr/bin/python3 ../spoil.py CONTCAR; fi\n");
    const auto r = testing_support::run_veltris_seeded(dir.path(), 3);
    ASSERT_EQ(r.status, 0) << r.out;
    check(dir, r.out, "caldir2/CONTCAR (fractional coordinate -1e+300) (mpi.py)");
  }
  {
    SCOPED_TRACE("split");
    TempDir dir;
    SplitCode c = codes()[0];
    ASSERT_STREQ(c.name, "VASP");
    c.job += "if [ $i = 2 ]; then /usr/bin/python3 spoil.py CONTCAR_2; fi\n";
    for (const auto& [name, text] : c.files) dir.write(name, text);
    dir.write("spoil.py", kSpoil);
    dir.write("input.dat", split_input(c.icode));
    ASSERT_EQ(testing_support::run_veltris_seeded(dir.path(), 3).status, 0);
    run_jobs(dir, c);
    const auto r = testing_support::run_veltris_seeded(dir.path(), 3);
    ASSERT_EQ(r.status, 0) << r.out;
    check(dir, r.out, "CONTCAR_2 (fractional coordinate -1e+300)");
  }
}

// A CONTCAR that member 2's first stage left as a directory is one verdict on
// both direct roads: member 2 alone fails (610612509 in pso_opt_1, pso_sor_1
// and struct.dat) with the NOTICE naming the file and the reason, member 3 is
// run and records, and the run ends as any run whose members did not all
// fail (exit 0). Two stages, so that the file is met between them.
TEST(SplitParallel, AnOutputThatCannotBeReadFailsItsMemberAloneSerialAndParallel) {
  const std::string fake = stand_in("fake_vasp.py") + "\n";
  const std::string spoil = "rm CONTCAR; mkdir CONTCAR; fi\n";
  const struct {
    const char* road;
    bool parallel;
    std::string go;      // member 2 runs in caldir2 in parallel, as the second to start stage 1 serially
    std::string notice;  // what the NOTICE says of member 2
  } roads[] = {
      {"serial", false,
       "if grep -q one INCAR; then echo >> starts.log; fi\n" + fake +
           "if grep -q one INCAR && [ $(wc -l < starts.log) -eq 2 ]; then " + spoil,
       "cannot read CONTCAR: Is a directory"},
      {"parallel", true, fake + "if [ \"${PWD##*/}\" = caldir2 ] && grep -q one INCAR; then " + spoil,
       "cannot read caldir2/CONTCAR: Is a directory (mpi.py)"},  // judged between the stages
  };
  std::vector<int> statuses;
  for (const auto& road : roads) {
    SCOPED_TRACE(road.road);
    TempDir dir;
    parallel_setup(dir, 3, 2, 1, road.go);
    std::string text = dir.read("input.dat");
    text.replace(text.find("NumberOfLocalOptim = 1"), 22, "NumberOfLocalOptim = 2");
    if (!road.parallel) {
      text.replace(text.find("Parallel = T\n"), 13, "");
      text.replace(text.find("sh ../go.sh"), 11, "sh go.sh");
    }
    dir.write("input.dat", text);
    dir.write("INCAR_1", "SYSTEM = one\n");
    dir.write("INCAR_2", "SYSTEM = two\n");
    const auto r = testing_support::run_veltris_seeded(dir.path(), 3);
    statuses.push_back(r.status);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
    const std::string notice =
        " NOTICE: generation 1, member 2: " + road.notice + "; it counts as a failed run (610612509)\n";
    EXPECT_NE(r.out.find(notice), std::string::npos) << r.out;
    EXPECT_NE(dir.read("results/VELTRIS.log").find(notice), std::string::npos);
    expect_only_member_2_failed(dir, r.out);
    // The second block of pso_opt_1 is member 2's, recorded failed; pso_sor_1 ranks it last.
    // Blocks of 12 lines: the energy line, the title, the scale, three rows,
    // the counts, "Direct" and four atoms.
    const auto opt = lines_of(dir.read("results/pso_opt_1"));
    ASSERT_EQ(opt.size(), 3u * 12) << dir.read("results/pso_opt_1");
    for (int m = 0; m < 3; ++m)
      EXPECT_EQ(std::stod(opt[12 * m]) == 610612509.0, m == 1) << "member " << m + 1 << ": " << opt[12 * m];
    const auto sorted = lines_of(dir.read("results/pso_sor_1"));
    ASSERT_EQ(sorted.size(), 3u);
    EXPECT_EQ(std::stod(sorted[2]), 610612509.0) << dir.read("results/pso_sor_1");
    EXPECT_LT(std::stod(sorted[1]), 1e5) << dir.read("results/pso_sor_1");
  }
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[0], statuses[1]) << "one exit status on both roads";
}

namespace {

// Whether a process has ended (gone, or a zombie) within `seconds`.
bool ends_within(int pid, double seconds) {
  const auto t0 = std::chrono::steady_clock::now();
  for (;;) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    if (text.empty() || text.substr(text.rfind(')') + 2, 1) == "Z") return true;
    if (std::chrono::steady_clock::now() - t0 > std::chrono::duration<double>(seconds)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

// A stop (SIGTERM to veltris.x) during a parallel generation ends the job of
// every directory with what it started, a job that ignores SIGTERM too,
// before the program's last line.
TEST(SplitParallel, AStopEndsTheJobsOfEveryDirectory) {
  TempDir dir;
  parallel_setup(dir, 2, 2, 1,
                 "if [ \"${PWD##*/}\" = caldir2 ]; then trap '' TERM; fi\nsleep 300 & echo $! > sleeper.pid; wait\n");
  testing_support::Background run(dir.path(), 3);
  std::vector<int> sleepers;
  for (const char* d : {"caldir1", "caldir2"}) {
    ASSERT_TRUE(testing_support::wait_for_text(dir.path() / d / "sleeper.pid", "\n", 240)) << dir.read("out.txt");
    sleepers.push_back(std::stoi(dir.read(std::string(d) + "/sleeper.pid")));
  }
  const auto stopped = run.stop(SIGTERM, 120);
  EXPECT_EQ(stopped.status, 128 + SIGTERM) << dir.read("out.txt");
  for (int pid : sleepers) {
    if (ends_within(pid, 30)) continue;
    ADD_FAILURE() << "job " << pid << " outlived the program";
    kill(pid, SIGKILL);  // the survivor, still running: it goes now, not after 300 s
  }
}

// Jobs that all died leave empty outputs: the collection names each such
// member in the log, and a generation in which every member failed stops the
// run (exit 1) with the member files kept, so that the jobs can be run again;
// the next start then collects the generation afresh.
TEST(SplitAllFailed, EmptyOutputsAreNamedAndTheGenerationIsCollectedAgainAfterTheJobsRanAgain) {
  const SplitCode c = codes()[2];  // GULP
  ASSERT_STREQ(c.name, "GULP");
  TempDir dir;
  dir.write("input.dat", split_input(c.icode));
  auto r = run_veltris(dir.path());
  ASSERT_EQ(r.status, 0) << r.out;
  for (int i = 1; i <= kSplitPop; ++i) dir.write("gulpopt_" + std::to_string(i), "");
  r = run_veltris(dir.path());
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("ERROR: every member of generation 1 failed"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Look at: the output of member 1 in"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("run the jobs again and start veltris.x again"), std::string::npos) << r.out;
  const std::string log = dir.read("results/VELTRIS.log");
  for (int i = 1; i <= kSplitPop; ++i) {
    const std::string n = std::to_string(i);
    EXPECT_NE(log.find(" NOTICE: generation 1, member " + n + ": gulpopt_" + n + " is empty after its job"),
              std::string::npos)
        << log;
    EXPECT_TRUE(fs::exists(dir.path() / ("gulpinput_" + n)));
  }
  EXPECT_EQ(step_of(dir), "2");

  run_jobs(dir, c);
  r = run_veltris(dir.path());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(step_of(dir), "3");
  EXPECT_EQ(r.out.find("is empty"), std::string::npos) << r.out;
  EXPECT_EQ(dir.read("results/pso_opt_1.old1").rfind("610612509\n", 0), 0u);
  EXPECT_EQ(numbers_after(dir.read("results/struct.dat"), "Energy=").size(), static_cast<size_t>(kSplitPop));
}

// A job killed before it copied its outputs leaves none of them: a start
// cannot tell it from a job still running, so it refuses, framed, naming the
// member and its missing files and saying what to do either way. Done as it
// says (the missing outputs made empty files, a new start), that member is
// recorded as failed and the search goes on.
TEST(SplitRestart, AJobThatLeftNothingIsRefusedSayingHowToGoOnAndFollowingThatFailsItsMember) {
  const SplitCode c = codes()[1];  // SIESTA: two outputs, copied after the code ends
  ASSERT_STREQ(c.name, "SIESTA");
  TempDir dir;
  for (const auto& [name, text] : c.files) dir.write(name, text);
  dir.write("input.dat", split_input(c.icode));
  ASSERT_EQ(run_veltris(dir.path()).status, 0);
  run_jobs(dir, c);
  for (const char* o : c.outputs) fs::remove(dir.path() / with_i(o, 2));  // member 2's job was killed

  auto r = run_veltris(dir.path());
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.out.rfind(kFrameLine + "\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find(" ERROR: split mode: generation 1 cannot be collected, 1 member(s) lack files:\n"
                       "  member 2: siesta.out_2, siesta.STRUCT_OUT_2\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("A job still running: wait for it to end, then start veltris.x again."), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("that member is then recorded as failed"), std::string::npos) << r.out;
  EXPECT_EQ(step_of(dir), "2");
  EXPECT_FALSE(fs::exists(dir.path() / "results/pso_ini_1"));

  // What the message says to do for a job that died, done as it says it.
  const size_t at = r.out.find("(touch ");
  ASSERT_NE(at, std::string::npos) << r.out;
  const std::string touch = r.out.substr(at + 1, r.out.find(')', at) - at - 1);
  EXPECT_EQ(touch, "touch siesta.out_2 siesta.STRUCT_OUT_2");
  ASSERT_EQ(run_command("cd " + sh_quote(dir.path()) + " && " + touch).status, 0);
  r = run_veltris(dir.path());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(step_of(dir), "3");
  EXPECT_NE(r.out.find(" NOTICE: generation 1, member 2: "), std::string::npos) << r.out;
  const auto energies = numbers_after(dir.read("results/struct.dat"), "Energy=");
  ASSERT_EQ(energies.size(), static_cast<size_t>(kSplitPop));
  EXPECT_EQ(energies[1], 610612509.0);
  EXPECT_LT(std::abs(energies[0]), 1e5);  // the stand-in relaxes every member it runs
  EXPECT_LT(std::abs(energies[2]), 1e5);
  // The next generation's inputs are written for the jobs.
  for (int i = 1; i <= kSplitPop; ++i) EXPECT_TRUE(fs::exists(dir.path() / with_i(c.inputs[0], i)));
}

// After the jobs ran, a start that finds no `step` naming the next generation
// (missing, a link to nothing, a link loop, no number, a number below 2)
// refuses, naming the file, and touches nothing: the jobs' outputs and
// results/ stay; with `step` back, the generation is collected.
TEST(SplitRestart, WithoutAReadableStepFileTheJobsOutputsStay) {
  const SplitCode c = codes()[2];  // GULP
  ASSERT_STREQ(c.name, "GULP");
  const struct {
    const char* name;
    std::function<void(const fs::path&)> damage;
    const char* message;
  } cases[] = {
      {"missing", [](const fs::path&) {}, "ERROR: split mode: the file 'step' is missing"},
      {"dangling link", [](const fs::path& d) { fs::create_symlink("gone", d / "step"); },
       "ERROR: the file 'step' is a link to nothing"},
      {"link loop", [](const fs::path& d) { fs::create_symlink("step", d / "step"); },
       "ERROR: cannot read 'step': Too many levels of symbolic links"},
      {"a word", [](const fs::path& d) { std::ofstream(d / "step") << "two\n"; },
       "ERROR: the file 'step' does not hold a generation number"},
      {"empty", [](const fs::path& d) { std::ofstream(d / "step") << ""; },
       "ERROR: the file 'step' does not hold a generation number"},
      {"zero", [](const fs::path& d) { std::ofstream(d / "step") << "0\n"; },
       "ERROR: the file 'step' holds 0, not a generation number (1 or more)"},
      {"negative", [](const fs::path& d) { std::ofstream(d / "step") << "-3\n"; },
       "ERROR: the file 'step' holds -3, not a generation number (1 or more)"},
      {"generation 1 again", [](const fs::path& d) { std::ofstream(d / "step") << "1\n"; },
       "ERROR: split mode: the file 'step' holds 1"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    TempDir dir;
    dir.write("input.dat", split_input(c.icode));
    ASSERT_EQ(run_veltris(dir.path()).status, 0);
    run_jobs(dir, c);
    const std::string step = dir.read("step");
    fs::remove(dir.path() / "step");
    k.damage(dir.path());
    const auto before = snapshot(dir.path());
    const auto r = run_veltris(dir.path());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(k.message), std::string::npos) << r.out;
    EXPECT_EQ(snapshot(dir.path()), before);
    fs::remove(dir.path() / "step");
    dir.write("step", step);
    const auto again = run_veltris(dir.path());
    ASSERT_EQ(again.status, 0) << again.out;
    EXPECT_EQ(step_of(dir), "3");
    EXPECT_EQ(numbers_after(dir.read("results/struct.dat"), "Energy=").size(), static_cast<size_t>(kSplitPop));
  }
}

namespace {

// Runs veltris.x in dir as a user to whom a file without read permission is
// unreadable: under root (which reads any file) as `other` (nobody), with the
// directory handed to that user; otherwise as the test's user.
std::string as_run_user(const testing_support::OtherUser* other, const std::string& command) {
  return other ? testing_support::OtherUser::as_user(command) : command;
}

testing_support::RunResult run_unprivileged(const fs::path& dir, const testing_support::OtherUser* other) {
  if (other) other->hand_over(dir);
  const std::string program = sh_quote(other ? other->exe().string() : std::string(VELTRIS_EXE));
  return run_command("cd " + sh_quote(dir) + " && PATH=/usr/bin:/bin:\"$PATH\" " + as_run_user(other, program) +
                     " 2>&1");
}

}  // namespace

// After the jobs ran, a member file that is there but cannot be read stops the
// start before anything is collected, naming the file, and changes nothing:
// it is neither taken for a failed run nor removed unread. Read permission is
// withdrawn from the user the program runs as (an output and an input); a
// directory in an output's place cannot be read by anyone. Once the file
// reads, the generation is collected.
TEST(SplitRestart, AMemberFileThatCannotBeReadStopsTheCollectionBeforeAnythingChanges) {
  const SplitCode c = codes()[2];  // GULP
  ASSERT_STREQ(c.name, "GULP");
  const struct {
    const char* file;
    bool directory;  // a directory in its place; else read permission withdrawn
    const char* message;
  } cases[] = {
      {"gulpopt_2", false, "ERROR: cannot read 'gulpopt_2': Permission denied"},
      {"gulpinput_3", false, "ERROR: cannot read 'gulpinput_3': Permission denied"},
      {"gulpopt_2", true, "ERROR: cannot read 'gulpopt_2': it is a directory"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.file) + (k.directory ? " a directory" : " unreadable"));
    std::optional<testing_support::OtherUser> other;
    if (!k.directory && testing_support::OtherUser::needed()) other.emplace();
    const testing_support::OtherUser* as = other ? &*other : nullptr;
    TempDir dir(other ? other->place() : fs::temp_directory_path());
    dir.write("input.dat", split_input(c.icode));
    ASSERT_EQ(run_veltris(dir.path()).status, 0);
    run_jobs(dir, c);
    const fs::path file = dir.path() / k.file;
    const std::string text = dir.read(k.file);
    if (k.directory) {
      fs::remove(file);
      fs::create_directory(file);
      fs::create_directory(file / "inside");
    } else {
      fs::permissions(file, fs::perms::none);
    }
    const auto before = snapshot(dir.path());
    const auto r = k.directory ? run_veltris(dir.path()) : run_unprivileged(dir.path(), as);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(k.message), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("+-----"), std::string::npos) << r.out;
    if (!k.directory) {
      // The program's user really could not read it.
      EXPECT_NE(run_command("cd " + sh_quote(dir.path().string()) + " && " + as_run_user(as, "cat " + std::string(k.file)) + " 2>/dev/null").status,
                0);
    }
    auto after = snapshot(dir.path());
    after.erase("results/VELTRIS.log");
    auto expected = before;
    expected.erase("results/VELTRIS.log");
    EXPECT_EQ(after, expected);
    EXPECT_TRUE(fs::exists(file));
    EXPECT_FALSE(fs::exists(dir.path() / "results/pso_ini_1"));
    EXPECT_EQ(step_of(dir), "2");

    if (k.directory) fs::remove_all(file);
    dir.write(k.file, text);
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
    const auto again = run_veltris(dir.path());
    ASSERT_EQ(again.status, 0) << again.out;
    EXPECT_EQ(step_of(dir), "3");
    EXPECT_EQ(numbers_after(dir.read("results/struct.dat"), "Energy=").size(), static_cast<size_t>(kSplitPop));
    // Collected and removed (an input is written again for the next generation).
    EXPECT_EQ(fs::exists(file), std::string(k.file) != "gulpopt_2");
  }
}

// A PWscf job whose relaxation ran out of steps closes with "JOB DONE" as one
// that converged (also when it converged on its last step and its final scf
// never ran): the collection fails that member with a notice naming it, the
// job's own output file, the cause and the key to raise, as a direct run
// does; the other member's energy is collected.
TEST(SplitStoppedRelaxation, AMemberOutOfStepsFailsWithANoticeNamingNstep) {
  const struct {
    const char* fixture;
    const char* said;
  } cases[] = {
      {"out_steps_exhausted.pw",
       "out.pw_1 says \"The maximum number of steps has been reached.\": PWscf stopped before it converged"},
      {"out_final_scf_never_ran.pw",
       "out.pw_1 says \"Final scf calculation at the relaxed structure.\" but no total energy follows: PWscf ran "
       "out of steps before its final scf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    TempDir dir;
    dir.write("input.dat",
              "SystemName = Si\nNumberOfSpecies = 1\nNameOfAtoms = Si\nNumberOfAtoms = 2\nNumberOfFormula = 1 1\n"
              "Volume = 40.0\n@DistanceOfIon\n2.0\nPopSize = 2\nMaxStep = 1\nNumberOfLbest = 2\nICode = 4\n"
              "Split = T\nCommand = true\n");
    auto r = run_veltris(dir.path());
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string fixtures = std::string(VELTRIS_SOURCE_DIR) + "/tests/fixtures/relax/pwscf/";
    fs::copy_file(fixtures + c.fixture, dir.path() / "out.pw_1");
    // The relaxed SiO cell of the fixture as one of Si2.
    r = run_command("sed 's/^O  /Si /' " + sh_quote(fixtures + "out.pw") + " > " + sh_quote(dir.path() / "out.pw_2"));
    ASSERT_EQ(r.status, 0) << r.out;
    r = run_veltris(dir.path());
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string notice = " NOTICE: generation 1, member 1: " + std::string(c.said) +
                               "; raise nstep in &CONTROL of the pw.x input (pw_input_<k>) (pwscf.py); it "
                               "counts as a failed run (610612509)\n";
    EXPECT_NE(r.out.find(notice), std::string::npos) << r.out;
    EXPECT_NE(dir.read("results/VELTRIS.log").find(notice), std::string::npos);
    const auto recorded = numbers_after(dir.read("results/struct.dat"), "Energy=");
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[0], 610612509.0);
    EXPECT_DOUBLE_EQ(recorded[1], -31.5 / 2);
  }
}

// The record of how generation 1's members were made (results/split_members_1)
// missing or damaged after the jobs ran: the jobs' results are collected all
// the same, a notice names the file and what is wrong with it, and the records
// say that the space group, generation type and starting volume are unknown,
// never a made-up value. One that cannot be read at all (a directory in its
// place) stops the start before anything is collected.
TEST(SplitMembersRecord, AMissingOrDamagedOneIsNamedAndTheRecordsSayUnknown) {
  const SplitCode c = codes()[2];  // GULP
  ASSERT_STREQ(c.name, "GULP");
  const std::string name = "results/split_members_1";
  const auto with_line = [](const std::string& text, const std::string& line) {
    const size_t first = text.find('\n') + 1;
    return text.substr(0, first) + line + "\n" + text.substr(text.find('\n', first) + 1);
  };
  const auto cut_lines = [](const std::string& text, size_t keep) {
    size_t at = 0;
    for (size_t k = 0; k < keep; ++k) at = text.find('\n', at) + 1;
    return text.substr(0, at);
  };
  const struct {
    const char* what;
    std::function<std::optional<std::string>(const std::string&)> damage;  // nullopt: removed
    std::string why;
  } cases[] = {
      {"missing", [](const std::string&) { return std::nullopt; }, "is missing"},
      {"cut to half its bytes", [](const std::string& t) { return t.substr(0, t.size() / 2); },
       "ends inside a line (the file was cut)"},
      {"garbage", [](const std::string&) { return std::string("\x7f" "ELF\x02\x01 garbage\n"); },
       "line 1 is not \"<member> <space group> <generation type> <volume>\""},
      {"of a PopSize of 2", [&](const std::string& t) { return cut_lines(t, 3); }, "holds 2 of the 3 members"},
      {"of a PopSize of 4", [](const std::string& t) { return t + "     4     1     1         70.00000000\n"; },
       "line 5 names member 4, but a generation has 3"},
      {"a space group and volume made up", [&](const std::string& t) { return with_line(t, "1 999 77 -40.0"); },
       "line 2 gives the space group 999 of member 1 (not 0 to 230)"},
      {"a generation type that is none", [&](const std::string& t) { return with_line(t, "1 12 77 40.0"); },
       "line 2 gives the generation type 77 of member 1, which is none"},
      {"a volume below 0", [&](const std::string& t) { return with_line(t, "1 12 1 -40.0"); },
       "line 2 gives the volume -40.0 of member 1 (not above 0)"},
      {"a member twice", [&](const std::string& t) { return with_line(t, "     2     1     1         70.00000000"); },
       "line 3 names member 2 a second time"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    TempDir dir;
    dir.write("input.dat", split_input(c.icode));
    ASSERT_EQ(run_veltris(dir.path()).status, 0);
    run_jobs(dir, c);
    const auto damaged = k.damage(dir.read(name));
    if (damaged)
      dir.write(name, *damaged);
    else
      fs::remove(dir.path() / name);
    const auto r = run_veltris(dir.path());
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string notice = " NOTICE: generation 1: " + name + " " + k.why +
                               "; its records say that the space group, generation type and starting volume of "
                               "its members are unknown\n";
    EXPECT_NE(r.out.find(notice), std::string::npos) << r.out;
    EXPECT_NE(dir.read("results/VELTRIS.log").find(notice), std::string::npos);
    EXPECT_EQ(step_of(dir), "3");
    const std::string archive = dir.read("results/struct.dat");
    for (const char* line : {"\n Space Group=unknown\n", "\n GenType: Unknown\n", "\n Volume=         unknown\n"}) {
      size_t count = 0;
      for (size_t p = archive.find(line); p != std::string::npos; p = archive.find(line, p + 1)) ++count;
      EXPECT_EQ(count, static_cast<size_t>(kSplitPop)) << line;
    }
    // The jobs' results are there.
    const auto recorded = numbers_after(archive, "Energy=");
    ASSERT_EQ(recorded.size(), static_cast<size_t>(kSplitPop));
    for (double e : recorded) EXPECT_LT(std::abs(e), 1e5);
  }

  TempDir dir;
  dir.write("input.dat", split_input(c.icode));
  ASSERT_EQ(run_veltris(dir.path()).status, 0);
  run_jobs(dir, c);
  fs::remove(dir.path() / name);
  fs::create_directory(dir.path() / name);
  const auto before = snapshot(dir.path());
  const auto r = run_veltris(dir.path());
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("+-----"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ERROR: cannot read '" + name + "': it is a directory"), std::string::npos) << r.out;
  auto after = snapshot(dir.path());
  after.erase("results/VELTRIS.log");
  auto expected = before;
  expected.erase("results/VELTRIS.log");
  EXPECT_EQ(after, expected);
  EXPECT_EQ(step_of(dir), "2");
}
