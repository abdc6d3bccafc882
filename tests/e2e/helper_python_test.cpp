// Which interpreter runs the helper scripts: the one chosen when the program
// was built, not whatever `python` comes first on PATH, unless VELTRIS_PYTHON
// names another; one that cannot run them stops the run naming it.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "support/result_text.h"
#include "support/run_program.h"
#include "support/stand_in.h"
#include "support/tempdir.h"

using testing_support::sh_quote;
using testing_support::stand_in;
using testing_support::veltris_word;

namespace fs = std::filesystem;
using testing_support::run_command;
using testing_support::TempDir;
using testing_support::count_in;

namespace {


// A VASP search of two members with the stand-in, which runs under /usr/bin/python3 itself.
void vasp_search(TempDir& dir) {
  dir.write("input.dat",
            "SystemName = MgO\nNumberOfSpecies = 2\nNameOfAtoms = Mg O\nNumberOfAtoms = 2 2\n"
            "NumberOfFormula = 1 1\nVolume = 70.0\n@DistanceOfIon\n1.6 1.6\n1.6 1.6\nPopSize = 2\n"
            "MaxStep = 1\nNumberOfLbest = 2\nICode = 1\nNumberOfLocalOptim = 1\n"
            "Command = " + stand_in("fake_vasp.py") + "\n");
  dir.write("INCAR_1", "SYSTEM = MgO\n");
  dir.write("POTCAR", "potcar\n");
}

// An executable script at dir/rel.
void script(TempDir& dir, const std::string& rel, const std::string& body) {
  fs::create_directories((dir.path() / rel).parent_path());
  dir.write(rel, "#!/bin/sh\n" + body);
  fs::permissions(dir.path() / rel, fs::perms::owner_all);
}

testing_support::RunResult run(const TempDir& dir, const std::string& env) {
  return run_command("cd " + sh_quote(dir.path()) + " && " + env + " " + veltris_word() + " 2>&1");
}

std::vector<double> recorded_energies(const std::string& structs) {
  std::vector<double> e;
  for (size_t p = structs.find("Energy="); p != std::string::npos; p = structs.find("Energy=", p + 1))
    e.push_back(std::stod(structs.substr(p + 7)));
  return e;
}

}  // namespace

// A version-manager shim (here one that fails) first on PATH as `python` and
// `python3` is never asked to run a helper script: every member is relaxed.
TEST(HelperPython, AShimFirstOnPathDoesNotRunTheHelperScripts) {
  TempDir dir;
  vasp_search(dir);
  const std::string log = (dir.path() / "shim.log").string();
  for (const char* name : {"shims/python", "shims/python3"})
    script(dir, name, "echo \"$0 $*\" >> " + sh_quote(log) + "\nexit 1\n");
  // Seeded: whether the stand-in relaxes every drawn cell rests on the draws.
  const auto r = run(dir, "unset VELTRIS_PYTHON; " + testing_support::seed_setting(1) + " PATH=" +
                              sh_quote(dir.path() / "shims") + ":/usr/bin:/bin");
  ASSERT_EQ(r.status, 0) << r.out;
  const auto energies = recorded_energies(dir.read("results/struct.dat"));
  ASSERT_EQ(energies.size(), 2u);
  for (double e : energies) EXPECT_LT(std::abs(e), 1e5);
  EXPECT_FALSE(fs::exists(log)) << dir.read("shim.log");
  // A direct VASP run's k-points are the user's: the program writes no KPOINTS.
  EXPECT_FALSE(fs::exists(dir.path() / "KPOINTS"));
}

// VELTRIS_PYTHON is the one setting: a path with a blank and a quote is used
// as it stands for every helper script, and one that cannot run them stops
// the run at once, naming it, before any member is built.
TEST(HelperPython, VeltrisPythonIsUsedAndAFailingOneIsNamed) {
  TempDir dir;
  vasp_search(dir);
  const std::string log = (dir.path() / "used.log").string();
  script(dir, "my py/it's python", "echo \"$*\" >> " + sh_quote(log) + "\nexec /usr/bin/python3 \"$@\"\n");
  const std::string chosen = (dir.path() / "my py/it's python").string();
  auto r = run(dir, "VELTRIS_PYTHON=" + sh_quote(chosen) + " PATH=/usr/bin:/bin");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string used = dir.read("used.log");
  // The check at start (that it starts as the scripts of the standard
  // library do: a run that converts nothing for LAMMPS needs no numpy), then
  // each member's result scripts.
  EXPECT_EQ(used.rfind("-P -S -c pass\n", 0), 0u) << used;
  EXPECT_EQ(used.find("numpy"), std::string::npos) << used;
  EXPECT_EQ(count_in(used, "getenth.py"), 2) << used;
  EXPECT_GE(count_in(used, "contcar.py"), 2) << used;

  TempDir bad;
  vasp_search(bad);
  script(bad, "nonumpy/python3", "exit 1\n");
  const std::string none = (bad.path() / "nonumpy/python3").string();
  r = run(bad, "VELTRIS_PYTHON=" + sh_quote(none) + " PATH=/usr/bin:/bin");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("+---"), std::string::npos) << r.out;
  // Named as it goes into the command lines, quoted for the shell.
  EXPECT_NE(r.out.find(sh_quote(none) + " (from VELTRIS_PYTHON)"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(bad.path() / "results/pso_ini_1"));
}
