// Collection of NEB results: fixture nebcal/ trees (no job output, an empty
// CONTCAR, stale files) and the per-block reader of results/pso_opt_<i>.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include <sys/stat.h>

#include "base/fatal.h"
#include "relax/relax_support.h"
#include "relax/resultfiles.h"
#include "support/tempdir.h"
#include "transition/resultblock.h"
#include "transition/ts_fixture.h"

namespace fs = std::filesystem;
using namespace transtatemodule;
using testing_support::TempDir;

namespace {

std::string poscar(double x) {
  return "s\n1.0\n4 0 0\n0 4 0\n0 0 4\n1 1\nDirect\n" + std::to_string(x) + " 0 0\n0.5 0.5 0.5\n";
}

std::string outcar(double e, double f) {
  return " POSITION                                       TOTAL-FORCE (eV/Angst)\n"
         " ---------------------------------------------------\n"
         "  0.0 0.0 0.0   " + std::to_string(f) + " 0.0 0.0\n"
         "  2.0 2.0 2.0   0.0 " + std::to_string(f) + " 0.0\n"
         " ---------------------------------------------------\n"
         "    total drift:  0.0 0.0 0.0\n"
         "  energy  without entropy= " + std::to_string(e) + "  energy(sigma->0) = 0.0\n";
}

std::string block(const std::string& energy, double x, const std::string& forces) {
  return energy + "\n" + poscar(x) + "Forces2\n" + forces;
}

// Whether `what` stands in `text` exactly once.
bool says_once(const std::string& text, const std::string& what) {
  const size_t at = text.find(what);
  return at != std::string::npos && text.find(what, at + 1) == std::string::npos;
}

const char* const kForces = "  1.000000   0.000000   0.000000\n  0.000000   2.000000   0.000000\n";

}  // namespace

TEST(Collection, FailedJobsAndStaleFilesNeverLendTheirEnergies) {
  relax_test::use_system_python();
  TempDir dir;
  relax_test::install_scripts();
  fs::create_directory("results");
  ts_test::set_run({1, 1}, 4, 1);
  dir.write("OUTCAR_m1", outcar(-10.0, 0.1));
  dir.write("OUTCAR_m2", outcar(-10.5, 0.2));
  // Files another structure left behind.
  dir.write("OUTCAR", outcar(-99.0, 0.0));
  dir.write("CONTCAR_PSO", poscar(0.3));
  const auto tree = [&](bool job_output, bool empty_contcar) {
    fs::remove_all("nebcal");
    for (int m = 0; m < 4; ++m) dir.write("nebcal/0" + std::to_string(m) + "/POSCAR", poscar(0.1 * m));
    if (job_output)
      for (int m = 1; m <= 2; ++m) {
        dir.write("nebcal/0" + std::to_string(m) + "/OUTCAR", outcar(-9.0 + m, 0.5));
        dir.write("nebcal/0" + std::to_string(m) + "/CONTCAR", poscar(0.1 * m + 0.01));
      }
    if (empty_contcar) dir.write("nebcal/02/CONTCAR", "");
  };
  // Pass 1: a good path; pass 2: an empty CONTCAR; pass 3: no job output at all.
  const struct {
    bool output, empty;
    double e[4];
  } passes[] = {{true, false, {-10.0, -8.0, -7.0, -10.5}},
                {true, true, {-10.0, -8.0, failure_value, -10.5}},
                {false, false, {-10.0, failure_value, failure_value, -10.5}}};
  for (int step = 1; step <= 3; ++step) {
    const auto& c = passes[step - 1];
    tree(c.output, c.empty);
    for (int k = 1; k <= 4; ++k) sh_script_neb_vasp(step, k);
    read_vasp(step);
    for (int j = 0; j < 4; ++j) EXPECT_EQ(structmodule::t_pstruct[j].energy, c.e[j]) << step << " " << j;
  }
  // The good image came back relaxed with its forces; a failed one has zero forces.
  read_vasp(1);
  EXPECT_NEAR(structmodule::t_pstruct[1].pos[0][0], 0.11, 1e-12);
  EXPECT_NEAR(force_scf2(1, 1)[1], 0.5, 1e-12);
  EXPECT_NEAR(force_scf2(3, 0)[0], 0.2, 1e-12);
  read_vasp(3);
  EXPECT_EQ(force_scf2(1, 1), (base::Vec3{}));
  // Every pass file holds one whole block per structure.
  for (int step = 1; step <= 3; ++step) {
    const auto lines = relax::read_lines(relax::pso_opt_file(step));
    EXPECT_EQ(result_blocks(*lines).size(), 4u) << step;
  }
}

TEST(Collection, ReaderFailsOnlyTheSlotOfABadBlock) {
  TempDir dir;
  fs::create_directory("results");
  ts_test::set_run({1, 1}, 2, 2);
  auto& pop = structmodule::t_pstruct;
  for (auto& g : structmodule::t_gstruct) g.lat_matrix = {{{7, 0, 0}, {0, 7, 0}, {0, 0, 7}}};
  dir.write("results/pso_opt_1",
            block("-5.5", 0.1, kForces) +
            block("-6.5", 0.2, "  1.000000   0.000000   0.000000\n") +  // one force row short
            block("nan", 0.3, kForces) +
            block("-7.5", 0.4, kForces));
  read_vasp(1);
  EXPECT_EQ(pop[0].energy, -5.5);
  EXPECT_EQ(pop[1].energy, failure_value);
  EXPECT_EQ(pop[2].energy, failure_value);
  EXPECT_EQ(pop[3].energy, -7.5);
  EXPECT_NEAR(pop[3].pos[0][0], 0.4, 1e-12);
  EXPECT_EQ(force_scf2(3, 1), (base::Vec3{0, 2, 0}));

  // Counts other than the mode's, and a file that ends early.
  dir.write("results/pso_opt_2",
            block("-5.5", 0.1, kForces) + "-6.0\ns\n1.0\n4 0 0\n0 4 0\n0 0 4\n2 1\nDirect\n0 0 0\n0.1 0 0\n0.2 0 0\n"
            "Forces2\n" + kForces + "  0 0 0\n" + block("-7.0", 0.2, kForces) + "-8.0\ns\n1.0\n4 0 0\n");
  read_vasp(2);
  EXPECT_EQ(pop[0].energy, -5.5);
  EXPECT_EQ(pop[1].energy, failure_value);
  EXPECT_EQ(pop[2].energy, -7.0);
  EXPECT_EQ(pop[3].energy, failure_value);

  // Image energies are totals (two atoms here): one that cannot be an energy
  // fails its slot with a notice; a large but physical total stays.
  dir.write("results/pso_opt_3", block("-1e300", 0.1, kForces) + block("-1.9e6", 0.2, kForces) +
                                     block("-2.1e6", 0.3, kForces) + block("-7.5", 0.4, kForces));
  {
    testing_support::CoutCapture out;
    read_vasp(3);
    EXPECT_EQ(pop[0].energy, failure_value);
    EXPECT_EQ(pop[1].energy, -1.9e6);
    EXPECT_EQ(pop[2].energy, failure_value);
    EXPECT_EQ(pop[3].energy, -7.5);
    EXPECT_NE(out.text().find(" NOTICE: transition-state structure 1: "), std::string::npos) << out.text();
    EXPECT_NE(out.text().find(" NOTICE: transition-state structure 3: "), std::string::npos) << out.text();
  }

  // No file: every slot fails and takes its structure as built; slot 1's
  // lattice is that structure's, not zeros.
  read_vasp(9);
  for (const auto& s : pop) EXPECT_EQ(s.energy, failure_value);
  EXPECT_EQ(pop[0].lat_matrix[0][0], 7.0);
}

TEST(Collection, ModeStartNeedsItsFiles) {
  relax_test::use_system_python();
  TempDir dir;
  relax_test::install_scripts();
  ts_test::set_run({1, 1}, 3, 1);
  const std::vector<std::string> files{"OUTCAR_m1", "OUTCAR_m2", "INCAR_1", "POTCAR", "submit.sh"};
  const std::string old_path = std::getenv("PATH");
  setenv("PATH", (dir.path().string() + "/bin:/usr/bin:/bin").c_str(), 1);
  dir.write("bin/nebmake.pl", "#!/bin/sh\n");
  fs::permissions(dir.path() / "bin/nebmake.pl", fs::perms::owner_all, fs::perm_options::add);
  const auto message = []() -> std::string {
    try {
      check_transition_files();
    } catch (const base::ProgramStop& s) {
      EXPECT_EQ(s.status(), 1);
      return s.text();
    }
    return "";
  };
  const auto write_good = [&](const std::string& f) {
    dir.write(f, f == "OUTCAR_m1" ? outcar(-10.0, 0.1) : f == "OUTCAR_m2" ? outcar(-10.5, 0.2) : "x\n");
  };
  for (const auto& missing : files) {
    for (const auto& f : files) {
      if (f == missing) fs::remove(f);
      else write_good(f);
    }
    EXPECT_NE(message().find("ERROR: no input file: '" + missing + "'"), std::string::npos) << missing;
  }
  write_good(files.back());
  EXPECT_EQ(message(), "");
  EXPECT_EQ(energy_tolerance, 1e-4);  // INCAR_1 sets no EDIFF

  // An end state that gives the collection no energy or no forces would fail
  // every path of the run: a framed error naming the file, before any path.
  const std::string no_energy = outcar(-10.0, 0.1).substr(0, outcar(-10.0, 0.1).find("  energy"));
  const std::string no_forces = outcar(-10.0, 0.1).substr(outcar(-10.0, 0.1).find("  energy"));
  const struct {
    std::string file, text, says;
  } bad[] = {
      {"OUTCAR_m1", "", "'OUTCAR_m1' (the VASP output of the initial state) is empty"},
      {"OUTCAR_m2", "\n", "'OUTCAR_m2' (the VASP output of the final state) gives no energy"},
      {"OUTCAR_m1", no_energy, "'OUTCAR_m1' (the VASP output of the initial state) gives no energy"},
      {"OUTCAR_m1", outcar(std::nan(""), 0.1), "'OUTCAR_m1' (the VASP output of the initial state) gives no energy"},
      {"OUTCAR_m2", no_forces, "'OUTCAR_m2' (the VASP output of the final state) gives no force block for the 2 atoms"},
      {"OUTCAR_m2", outcar(-10.0, 0.1) + " POSITION  TOTAL-FORCE (eV/Angst)\n ---------\n  0 0 0  1 1 1\n total drift: 0\n",
       "gives no force block for the 2 atoms"},  // the last block, one row short, is the one read
  };
  for (const auto& c : bad) {
    write_good("OUTCAR_m1");
    write_good("OUTCAR_m2");
    dir.write(c.file, c.text);
    const std::string m = message();
    EXPECT_NE(m.find("ERROR: unusable end state '" + c.file + "'"), std::string::npos) << c.says << "\n" << m;
    EXPECT_NE(m.find(c.says), std::string::npos) << m;
    EXPECT_NE(m.find("no path has been run"), std::string::npos) << m;
  }
  // Files that are no regular file never reach a reader that could block on them.
  write_good("OUTCAR_m1");
  fs::remove("OUTCAR_m2");
  ASSERT_EQ(mkfifo("OUTCAR_m2", 0600), 0);
  EXPECT_EQ(end_state_fault("OUTCAR_m2", 2), "is not a regular file");
  EXPECT_EQ(end_state_fault("/dev/null", 2), "is not a regular file");
  fs::remove("OUTCAR_m2");
  write_good("OUTCAR_m2");
  // A helper script a job took away is the program's to write again: the file
  // is judged by the program's own script, not blamed for its absence.
  EXPECT_EQ(end_state_fault("OUTCAR_m1", 2), "");
  fs::remove("getenergy.py");
  EXPECT_EQ(end_state_fault("OUTCAR_m1", 2), "");
  EXPECT_TRUE(fs::is_regular_file("getenergy.py"));

  // Without nebmake.pl on PATH the stop says so once, and when the directory
  // brings its own in bin/ it names that one and how to put it on PATH.
  setenv("PATH", "/usr/bin:/bin", 1);
  const struct {
    const char* what;
    bool own, executable;
    std::vector<std::string> says, never;
  } no_tool[] = {
      {"none anywhere", false, false, {"put the directory of VTST's nebmake.pl"}, {"bin/nebmake.pl"}},
      {"its own, not on PATH", true, true,
       {"This directory has its own 'bin/nebmake.pl': put it on PATH with  export PATH=\"$PATH:$PWD/bin\"  and "
        "start again",
        "./run.sh"},
       {"chmod"}},
      {"its own, not executable", true, false, {"'bin/nebmake.pl': make it executable (chmod +x bin/nebmake.pl) and put it on PATH"}, {}},
  };
  for (const auto& c : no_tool) {
    SCOPED_TRACE(c.what);
    fs::remove(dir.path() / "bin/nebmake.pl");
    if (c.own) dir.write("bin/nebmake.pl", "#!/bin/sh\n");
    if (c.executable) fs::permissions(dir.path() / "bin/nebmake.pl", fs::perms::owner_all, fs::perm_options::add);
    const std::string m = message();
    EXPECT_TRUE(says_once(m, "'nebmake.pl' is not on PATH")) << m;
    EXPECT_NE(m.find("No path has been run."), std::string::npos) << m;
    for (const auto& w : c.says) EXPECT_NE(m.find(w), std::string::npos) << m;
    for (const auto& w : c.never) EXPECT_EQ(m.find(w), std::string::npos) << m;
  }
  setenv("PATH", old_path.c_str(), 1);
}

// A directory whose path holds a ':' cannot stand on PATH, so the stop does not
// offer the export line there but the checkout's run.sh, which links bin/.
TEST(Collection, OwnNebmakeInADirectoryWithAColonPointsToRunSh) {
  relax_test::use_system_python();
  TempDir outer;
  fs::create_directory(outer.path() / "a:b");
  TempDir dir(outer.path() / "a:b");
  const std::string old_path = std::getenv("PATH");
  setenv("PATH", "/usr/bin:/bin", 1);
  relax_test::install_scripts();
  ts_test::set_run({1, 1}, 3, 1);
  for (const char* f : {"OUTCAR_m1", "OUTCAR_m2", "INCAR_1", "POTCAR", "submit.sh"}) dir.write(f, "x\n");
  dir.write("bin/nebmake.pl", "#!/bin/sh\n");
  fs::permissions(dir.path() / "bin/nebmake.pl", fs::perms::owner_all, fs::perm_options::add);
  std::string m;
  try {
    check_transition_files();
  } catch (const base::ProgramStop& s) {
    m = s.text();
  }
  setenv("PATH", old_path.c_str(), 1);
  EXPECT_TRUE(says_once(m, "'nebmake.pl' is not on PATH")) << m;
  EXPECT_NE(m.find("has a ':' (PATH splits there): start the run with the checkout's ./run.sh"), std::string::npos) << m;
  EXPECT_EQ(m.find("export PATH"), std::string::npos) << m;
}

// The end states are read in a scratch folder of the run directory, which is
// removed afterwards, whatever TMPDIR says: a TMPDIR where nothing can be made
// (or that is full) says nothing about the end state's output.
TEST(Collection, EndStatesAreReadInAScratchFolderOfTheRunDirectory) {
  relax_test::use_system_python();
  TempDir dir;
  relax_test::install_scripts();
  dir.write("OUTCAR_m1", outcar(-10.0, 0.1));
  dir.write("OUTCAR_m2", outcar(-10.5, 0.2).substr(0, outcar(-10.5, 0.2).find("  energy")));
  const char* old = std::getenv("TMPDIR");
  const std::string kept = old ? old : "";
  const auto scratch_left = [&] {
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.path().filename().string().find("endstate") != std::string::npos) return true;
    return false;
  };
  for (const char* tmpdir : {"/proc", "/nonexistent/tmp"}) {
    setenv("TMPDIR", tmpdir, 1);
    EXPECT_EQ(end_state_fault("OUTCAR_m1", 2), "") << tmpdir;
    EXPECT_EQ(end_state_fault("OUTCAR_m2", 2).rfind("gives no energy", 0), 0u) << tmpdir;
    EXPECT_FALSE(scratch_left()) << tmpdir;
  }
  if (old) setenv("TMPDIR", kept.c_str(), 1);
  else unsetenv("TMPDIR");
  // The user's file is read where it is and stays as it was.
  EXPECT_EQ(dir.read("OUTCAR_m1"), outcar(-10.0, 0.1));
}

// Helper scripts that print nothing are named with the command line the check
// ran them by: pasted into a shell in the working directory, it runs the
// script as the program does (-P, which keeps the script's folder off the
// module path, and -S, without the site module and its .pth files).
TEST(Collection, AnEndStateWhoseScriptsPrintNothingNamesTheCommandThatRanThem) {
  relax_test::use_system_python();
  TempDir dir;
  dir.write("OUTCAR_m1", outcar(-10.0, 0.1));
  // Stand-ins for the program's scripts (it wrote none here), run as they are.
  dir.write("getenergy.py", "import sys\nopen('ran', 'w').write('%s %s' % (sys.flags.safe_path, sys.flags.no_site))\n");
  dir.write("getforce.py", "print('0 0 0')\n");
  const std::string m = end_state_fault("OUTCAR_m1", 2);
  EXPECT_EQ(m.rfind("could not be read: the helper scripts getenergy.py and getforce.py", 0), 0u) << m;
  const size_t from = m.find(" as  ");
  const size_t to = m.find("  and likewise for getforce.py", from);
  ASSERT_TRUE(from != std::string::npos && to != std::string::npos) << m;
  const std::string command = m.substr(from + 5, to - from - 5);
  EXPECT_NE(command.find(" -P -S "), std::string::npos) << command;
  ASSERT_FALSE(fs::exists("ran"));  // the check ran it in its scratch folder
  EXPECT_EQ(std::system(("PATH=/usr/bin:/bin:\"$PATH\" " + command).c_str()), 0) << command;
  EXPECT_EQ(dir.read("ran"), "True 1") << command;
}

// EDIFF of INCAR_1 is the energy tolerance of the path scores.
TEST(Collection, EnergyToleranceIsEdiffOfTheNebIncar) {
  TempDir dir;
  const struct {
    std::string incar;
    double ediff;
  } cases[] = {
      {"IMAGES = 3\nEDIFFG = -0.01\n", 1e-4},  // VASP's default; EDIFFG is another tag
      {"EDIFF = 1E-5\n", 1e-5},
      {"ISMEAR = 0; ediff=1d-6 ! tight\n", 1e-6},
      {"# EDIFF = 1\nEDIFF = 1e-3 # the last setting stands\nEDIFF = 2e-3\n", 2e-3},
      // Lines that end in CR alone are lines, not one line of white space.
      {"ISTART = 0\rEDIFF = 1E-6\rIMAGES = 3\r", 1e-6},
  };
  for (const auto& c : cases) {
    dir.write("INCAR_1", c.incar);
    EXPECT_EQ(incar_ediff("INCAR_1"), c.ediff) << c.incar;
  }
  // An INCAR_1 that is there but cannot be read (a read that fails even for
  // root) stops the run naming it; the tolerance never falls back unseen.
  fs::remove("INCAR_1");
  fs::create_symlink("/proc/self/mem", "INCAR_1");
  try {
    incar_ediff("INCAR_1");
    ADD_FAILURE() << "an unreadable INCAR_1 gave a tolerance";
  } catch (const base::ProgramStop& s) {
    EXPECT_EQ(s.status(), 1);
    EXPECT_NE(s.text().find("ERROR: cannot read 'INCAR_1': Input/output error"), std::string::npos) << s.text();
  }
  fs::remove("INCAR_1");
  for (const char* bad : {"EDIFF = small\n", "EDIFF = -1E-4\n", "EDIFF =\n"}) {
    dir.write("INCAR_1", bad);
    try {
      incar_ediff("INCAR_1");
      ADD_FAILURE() << bad;
    } catch (const base::ProgramStop& s) {
      EXPECT_EQ(s.status(), 1);
      EXPECT_NE(s.text().find("ERROR: 'EDIFF' in 'INCAR_1' must be a number of at least 0"), std::string::npos)
          << s.text();
    }
  }
}
