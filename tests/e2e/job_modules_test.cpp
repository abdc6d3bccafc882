// A Python module a job leaves never runs in place of the library's or of
// the program's own: on every road that runs helper scripts (serial, split,
// the parallel road's mpi.py, the surface search, the TCO workflow), a job
// of the first member (or candidate) leaves, in the folder jobs write, a
// module of the standard library (re.py, tempfile.py, a package re/) or a
// package named as one of the program's own modules (mpidata/, beside the
// program's intact mpidata.py), whose text prints an energy no code gave
// (-99.5) and ends the interpreter at once. The run ends as the same seeded
// run without it does: the same exit status, the same records, no energy of
// the module's anywhere.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "base/shell.h"
#include "property/workflow_templates.h"
#include "support/environment.h"
#include "support/result_text.h"
#include "support/run_program.h"
#include "support/si001_substrate.h"
#include "support/stand_in.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;
using testing_support::numbers_after;
using testing_support::run_command;
using testing_support::RunResult;
using testing_support::sh_quote;
using testing_support::TempDir;
using testing_support::stand_in;

namespace {

using testing_support::kFakes;
constexpr unsigned kJobSeed = 17;


// What each left module holds: an energy printed, then the interpreter ended
// at once, as a script of the program's that took it for its own would seem
// to end well.
const char* const kModule = "import sys; sys.stdout.write(\"-99.5\\n\"); import os; os._exit(0)\n";

// A module a job leaves: the shell commands that make it in the folder `at`
// ("" the job's own folder, "../" the one above), from the module text kept
// at `text` (a path the job reads, quoted).
struct Left {
  const char* label;
  std::string (*make)(const std::string& at, const std::string& text);
};
const std::vector<Left>& lefts() {
  static const std::vector<Left> all = {
      {"ReModule", [](const std::string& at, const std::string& text) { return "cp " + text + " " + at + "re.py"; }},
      {"TempfileModule",
       [](const std::string& at, const std::string& text) { return "cp " + text + " " + at + "tempfile.py"; }},
      {"RePackage",
       [](const std::string& at, const std::string& text) {
         return "mkdir -p " + at + "re && cp " + text + " " + at + "re/__init__.py";
       }},
      // Beside the program's mpidata.py, which stays as the program wrote it.
      {"ProgramModulePackage",
       [](const std::string& at, const std::string& text) {
         return "mkdir -p " + at + "mpidata && cp " + text + " " + at + "mpidata/__init__.py";
       }},
  };
  return all;
}

// What a run recorded and said.
struct Outcome {
  int status = -1;
  std::vector<double> records;  // each member's (candidate's) recorded energy or fitness, in order
  std::string out;
};

RunResult run_job_seeded(const TempDir& dir) { return testing_support::run_veltris_seeded(dir.path(), kJobSeed); }

Outcome recorded(const TempDir& dir, const RunResult& r) {
  return {r.status, numbers_after(dir.read("results/struct.dat"), "Energy="), r.out};
}

// `leave` run once, by the first job that runs (the one of member 1).
std::string once(const std::string& leave) {
  return "if [ ! -e .left ]; then touch .left; " + (leave.empty() ? std::string(":") : leave) + "; fi\n";
}

const char* const kJobMgO =
    "SystemName = MgO\nNumberOfSpecies = 2\nNameOfAtoms = Mg O\nNumberOfAtoms = 2 2\nNumberOfFormula = 1 1\n"
    "Volume = 70.0\n@DistanceOfIon\n1.6 1.6\n1.6 1.6\nPopSize = 3\nMaxStep = 1\nNumberOfLbest = 2\n"
    "ICode = 2\nNumberOfLocalOptim = 1\n";
const char* const kSinput = "SystemLabel siesta\nMD.TypeOfRun CG\n";

// SIESTA (its stand-in), run in the working directory, where the scripts stand.
Outcome serial(const TempDir& dir, const std::function<std::string(const std::string&)>& leave) {
  dir.write("input.dat", std::string(kJobMgO) + "Command = sh go.sh\n");
  dir.write("sinput_1", kSinput);
  dir.write("go.sh", stand_in("fake_siesta.py") + "\n" + once(leave("")));
  return recorded(dir, run_job_seeded(dir));
}

// Split mode: a start writes the members' inputs, the user's jobs run them
// in the working directory, and the next start reads them back.
Outcome split(const TempDir& dir, const std::function<std::string(const std::string&)>& leave) {
  dir.write("input.dat", std::string(kJobMgO) + "Split = T\nCommand = true\n");
  dir.write("sinput", kSinput);
  const RunResult first = run_job_seeded(dir);
  EXPECT_EQ(first.status, 0) << first.out;
  std::string jobs;
  for (int i = 1; i <= 3; ++i)
    jobs += testing_support::with_i(
        "rm -rf j; mkdir j\ncp siesta.STRUCT_IN_$i j/siesta.STRUCT_IN; cp sinput j/siesta.fdf\n(cd j && " +
            stand_in("fake_siesta.py") +
            ")\ncp j/siesta.STRUCT_OUT siesta.STRUCT_OUT_$i; cp j/siesta.out siesta.out_$i\n" + once(leave("")),
        i);
  dir.write("jobs.sh", jobs + "rm -rf j\n");
  const RunResult ran = run_command("cd " + sh_quote(dir.path()) + " && PATH=/usr/bin:/bin sh jobs.sh 2>&1");
  EXPECT_EQ(ran.status, 0) << ran.out;
  return recorded(dir, run_job_seeded(dir));
}

// VASP (its stand-in) in two job directories, two generations: what
// generation 1's job in caldir2 leaves beside mpi.py meets generation 2's.
Outcome parallel(const TempDir& dir, const std::function<std::string(const std::string&)>& leave) {
  dir.write("input.dat",
            "SystemName = Si\nNumberOfSpecies = 1\nNameOfAtoms = Si\nNumberOfAtoms = 2\nNumberOfFormula = 1 1\n"
            "Volume = 40.0\n@DistanceOfIon\n2.0\nPopSize = 3\nMaxStep = 2\nKgrid = 0.12 0.06\nICode = 1\n"
            "NumberOfLocalOptim = 1\nParallel = T\nNumberOfParallel = 2\nCommand = sh ../go.sh\n");
  dir.write("machinefile", "n1\nn2\n");
  dir.write("INCAR_1", "SYSTEM = parallel\n");
  dir.write("POTCAR", "potcar\n");
  dir.write("go.sh", stand_in("fake_vasp.py") + "\nif [ \"${PWD##*/}\" = caldir2 ]; then cd .. && " + once(leave("")) +
                         "fi\n");
  return recorded(dir, run_job_seeded(dir));
}

// The TCO workflow with the VASP and BoltzTraP stand-ins: every stage and
// its readers run in the working directory.
Outcome tco(const TempDir& dir, const std::function<std::string(const std::string&)>& leave) {
  dir.write("input.dat",
            "SystemName = Si\nNumberOfSpecies = 1\nNameOfAtoms = Si\nNumberOfAtoms = 8\nVolume = 160.0\n"
            "@DistanceOfIon\n2.0\nPopSize = 2\nMaxStep = 1\nNumberOfLbest = 2\nICode = 1\nNumberOfLocalOptim = 1\n"
            "MaxTime = 600\nCommand = sh vasp.sh\nTco = T\nTcoType = 2\n");
  dir.write("vasp.sh", stand_in("fake_vasp.py") + "\n" + once(leave("")));
  workflow_test::write_workflow_templates(kFakes, dir.path());
  return recorded(dir, run_job_seeded(dir));
}

// A Si(001) surface search with LAMMPS: each candidate's job runs in its own
// directory, where the program's reading scripts are copied; candidate 1's
// job leaves the module there.
// `extra`: more lines of input.dat.
Outcome surface_with(const TempDir& dir, const std::function<std::string(const std::string&)>& leave,
                     const std::string& extra) {
  dir.write("substrate.py", testing_support::kSi001SubstratePy);
  const RunResult sub = run_command("cd " + sh_quote(dir.path()) + " && /usr/bin/python3 substrate.py 2>&1");
  EXPECT_EQ(sub.status, 0) << sub.out;
  dir.write("in.lammps",
            "units metal\nboundary p p p\natom_style atomic\nread_data data.lammps\nmass 1 28.086\n"
            "pair_style sw\npair_coeff * * /usr/share/lammps/potentials/Si.sw Si\ninclude fixed.lammps\n"
            "min_style cg\nminimize 1.0e-10 1.0e-6 200 2000\n"
            "variable e equal pe\nvariable p equal press\nprint \"Pressure = ${p}\"\nprint \"Enthalpy = ${e}\"\n"
            "write_dump all custom relax.lammpstrj id type xs ys zs modify sort id\n");
  dir.write("potential", "Si.sw\n");
  dir.write("submit.sh", "lmp -in in.lammps -log log.lammps > lmp.out 2>&1\ncase \"$PWD\" in */Indv_1) " +
                             (leave("").empty() ? std::string(":") : leave("")) + ";; esac\n");
  dir.write("input.dat",
            "LSURFACE = T\nSYSTEM_NAME = Si001\nRELAX_CODE = LAMMPS\nPOP_SIZE = 3\nMAX_ITERATION = 1\n"
            "RAND_SCHEME = 4\n" + extra + "@SURFACE_ATOMS\nSi 2\n@END\n");
  const RunResult r = run_job_seeded(dir);
  Outcome o{r.status, {}, r.out};
  const std::string log = dir.read("results/VELTRIS.log");
  const std::regex fitness(R"(<Indv-\d+>[\s\S]*?Fitness\s+(\S+))");
  for (std::sregex_iterator it(log.begin(), log.end(), fitness), end; it != end; ++it)
    o.records.push_back(std::stod((*it)[1]));
  return o;
}
Outcome surface(const TempDir& dir, const std::function<std::string(const std::string&)>& leave) {
  return surface_with(dir, leave, "");
}

// How many NOTICE lines a run printed.
size_t notices(const std::string& out) {
  size_t n = 0;
  for (const auto& l : testing_support::lines_of(out)) n += l.find("NOTICE") != std::string::npos;
  return n;
}

struct JobRoad {
  const char* name;
  Outcome (*run)(const TempDir&, const std::function<std::string(const std::string&)>&);
};
void PrintTo(const JobRoad& r, std::ostream* os) { *os << r.name; }

class JobModules : public testing::TestWithParam<JobRoad> {};

TEST_P(JobModules, AModuleAJobLeavesChangesNoRecordAndTheRunEndsAsWithoutIt) {
  const JobRoad& road = GetParam();
  if (std::string(road.name) == "Surface") {
    ASSERT_EQ(std::system("command -v lmp >/dev/null"), 0) << "LAMMPS (lmp) is not installed";
  }
  Outcome control;
  {
    const TempDir dir;
    control = road.run(dir, [](const std::string&) { return std::string(); });
  }
  ASSERT_EQ(control.status, 0) << control.out;
  ASSERT_FALSE(control.records.empty()) << control.out;
  for (const Left& left : lefts()) {
    SCOPED_TRACE(left.label);
    const TempDir dir;
    // The module's text lies outside every folder a script looks in for modules.
    const fs::path text = dir.path() / "kept" / "module.txt";
    dir.write("kept/module.txt", kModule);
    const Outcome o = road.run(dir, [&](const std::string& at) { return left.make(at, sh_quote(text)); });
    EXPECT_EQ(o.status, control.status) << o.out;
    EXPECT_EQ(o.records, control.records) << o.out;
    EXPECT_EQ(o.out.find("-99.5"), std::string::npos) << o.out;
    EXPECT_EQ(o.out.find("-24.875"), std::string::npos) << o.out;
    EXPECT_EQ(notices(o.out), notices(control.out)) << o.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Roads, JobModules,
                         testing::Values(JobRoad{"Serial", serial}, JobRoad{"Split", split}, JobRoad{"Parallel", parallel},
                                         JobRoad{"Tco", tco}, JobRoad{"Surface", surface}),
                         [](const auto& info) { return std::string(info.param.name); });

// What the interpreter itself reads at its start before any script runs: a
// PYTHONPATH whose entries name the folder a script runs in (an empty entry,
// a relative one, the working directory by its path) would put that folder
// before the library, and a sitecustomize.py or usercustomize.py there would
// run in every script. Those entries are passed over; the user's other
// entries are kept, ahead of the library as the user set them.
TEST(JobModulesInterpreter, EntriesOfPythonPathThatNameAFolderJobsWriteArePassedOverTheOthersKept) {
  const TempDir outside;
  outside.write("veltris_probe.py", "import sys; sys.stdout.write('kept\\n')\n");
  // The working directory, as the program's is.
  const TempDir dir;
  for (const char* m : {"re.py", "sitecustomize.py", "usercustomize.py", "lib/re.py", "lib/sitecustomize.py"})
    dir.write(m, kModule);
  setenv("PYTHONPATH", (":lib:" + dir.path().string() + ":" + outside.path().string()).c_str(), 1);
  std::string out;
  const int status = base::run_shell_capture(
      "cd " + sh_quote(dir.path()) + " && " + base::python_command() + " -c 'import re, tempfile, veltris_probe'", out);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out, "kept\n");
}

// Python's site module reads every .pth file of the installed packages at
// each start and runs the code a line of one holds: the scripts of the
// standard library start without it, and only the one that imports an
// installed module (v2lammps.py's numpy) with it. Here the .pth file lies in
// the user's own site folder, outside the working directory, where the
// interpreter started with site reads it.
TEST(JobModulesInterpreter, OnlyAScriptThatImportsInstalledModulesStartsWithTheSiteModule) {
  const TempDir user, dir;
  setenv("PYTHONUSERBASE", user.path().c_str(), 1);
  std::string site;
  ASSERT_EQ(base::run_shell_capture(base::shell_quote(base::python_interpreter()) +
                                        " -c 'import site; print(site.getusersitepackages(), end=\"\")'",
                                    site),
            0)
      << site;
  user.write(fs::relative(site, user.path()).string() + "/veltris_probe.pth",
             "import sys; sys.stdout.write('pth ran\\n')\n");
  const struct {
    base::ScriptImports imports;
    const char* code;
    const char* printed;
  } cases[] = {{base::ScriptImports::standard_library, "import re, tempfile", ""},
               {base::ScriptImports::installed, "import numpy", "pth ran\n"}};
  for (const auto& c : cases) {
    std::string out;
    const std::string command =
        "cd " + sh_quote(dir.path()) + " && " + base::python_command(c.imports) + " -c " + sh_quote(c.code);
    EXPECT_EQ(base::run_shell_capture(command, out), 0) << command << "\n" << out;
    EXPECT_EQ(out, c.printed) << command;
  }
}

// The settings that keep the folders jobs write off the module path are the
// helper scripts' own: every job, whatever road starts it (the program
// itself, mpi.py in a job directory, surface_run.py in a candidate's), gets
// PYTHONPATH and PYTHONPYCACHEPREFIX as the user set them, though both name
// folders in the working directory, and imports the user's module from the
// first entry; no variable of the program's is left in its environment.
class JobEnvironment : public testing::TestWithParam<JobRoad> {};

TEST_P(JobEnvironment, EveryJobGetsThePythonSettingsTheUserGaveTheProgram) {
  const JobRoad& road = GetParam();
  if (std::string(road.name) == "Surface") {
    ASSERT_EQ(std::system("command -v lmp >/dev/null"), 0) << "LAMMPS (lmp) is not installed";
  }
  const TempDir dir, outside;
  dir.write("pylib/mytools.py", "");
  const std::string path = (dir.path() / "pylib").string() + ":" + outside.path().string();
  const std::string cache = (dir.path() / "pycache").string();
  setenv("PYTHONPATH", path.c_str(), 1);
  setenv("PYTHONPYCACHEPREFIX", cache.c_str(), 1);
  const std::string seen = sh_quote(outside.path() / "seen");
  const Outcome o = road.run(dir, [&](const std::string&) {
    return "{ printf '%s|%s|%s\\n' \"$PYTHONPATH\" \"${PYTHONPYCACHEPREFIX-(unset)}\" "
           "\"$(env | grep -c '^VELTRIS_USER_')\"; /usr/bin/python3 -c 'import mytools' && echo imported; } >" +
           seen + " 2>&1";
  });
  EXPECT_EQ(o.status, 0) << o.out;
  EXPECT_EQ(outside.read("seen"), path + "|" + cache + "|0\nimported\n") << o.out;
}

// Split mode is left out: its jobs are the user's own, started by the user.
INSTANTIATE_TEST_SUITE_P(Roads, JobEnvironment,
                         testing::Values(JobRoad{"Serial", serial}, JobRoad{"Parallel", parallel}, JobRoad{"Tco", tco},
                                         JobRoad{"Surface", surface}),
                         [](const auto& info) { return std::string(info.param.name); });

// The surface search's fitting branch runs the user's own vasp.py and fit.py
// as `python3 vasp.py` runs them: a module of the user's beside them is found.
TEST(JobModulesUserScripts, TheFittingBranchRunsTheUsersScriptsWithTheirOwnModules) {
  ASSERT_EQ(std::system("command -v lmp >/dev/null"), 0) << "LAMMPS (lmp) is not installed";
  const TempDir dir;
  dir.write("mytools.py", "def ran(name):\n    open('fit.log', 'a').write(name + '\\n')\n");
  dir.write("vasp.py", "import mytools\nmytools.ran('vasp.py')\n");
  dir.write("fit.py", "import mytools\nmytools.ran('fit.py')\n");
  const Outcome o = surface_with(dir, [](const std::string&) { return std::string(); }, "FIT = T\nDFTPOPSIZE = 1\n");
  EXPECT_EQ(o.status, 0) << o.out;
  EXPECT_EQ(o.out.find("ModuleNotFoundError"), std::string::npos) << o.out;
  // One candidate computed for the fit before the generation, the other two after it.
  EXPECT_EQ(dir.read("fit.log"), "vasp.py\nfit.py\nvasp.py\nvasp.py\nfit.py\n") << o.out;
}

}  // namespace
