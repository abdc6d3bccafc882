// LAMMPS (ICode 9) end to end with the real program: data.lammps and POSCAR
// written, the user's command run, result blocks appended, the generation
// read back and archived. Energies are checked against LAMMPS's own log and
// the known Stillinger-Weber cohesive energy of diamond silicon; relaxed
// structures against LAMMPS's dump as ASE reads it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/textio.h"
#include "relax/resultfiles.h"
#include "relax_support.h"
#include "support/tempdir.h"
#include "support/quoting.h"

using testing_support::py_quote;

using namespace relax_test;
namespace fs = std::filesystem;

namespace {

// Every run keeps a copy of LAMMPS's log and dump under runs/<n>.
const std::string kKeep =
    "n=$(ls runs | wc -l); mkdir -p runs/$n; cp log.lammps relax.lammpstrj runs/$n/ 2>/dev/null; true";
const std::string kLammps = "lmp -in in.relax -screen none";

void si_population(int pop) {
  set_member(0, cubic(5.431), {8}, diamond());
  if (pop > 1) set_member(1, cubic(5.6), {8}, diamond(0.04, 7));
  if (pop > 2) set_member(2, base::Mat3{{{5.5, 0, 0}, {0.3, 5.4, 0}, {-0.2, 0.4, 5.45}}}, {8}, diamond(0.03, 3));
}

double log_value(const std::string& path, const std::string& key) {
  double v = NAN;
  const auto lines = relax::read_lines(path);
  if (lines)
    for (const auto& l : *lines)
      if (l.rfind(key + " = ", 0) == 0) v = std::stod(l.substr(key.size() + 3));
  return v;
}

class LammpsRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(std::system("command -v lmp >/dev/null"), 0) << "LAMMPS (lmp) is not installed";
    fs::create_directory("results");
    fs::create_directory("runs");
    fs::copy_file(kFixtures + "/lammps/in.relax", "in.relax");
    install_scripts();
  }
  testing_support::TempDir dir_;
};

}  // namespace

TEST_F(LammpsRun, GenerationRelaxedReadBackAndArchived) {
  const int pop = 3;
  set_run(code_lammps, kLammps + "; " + kKeep, pop, {"Si"}, {14}, {8});
  si_population(pop);
  const auto trial = structmodule::t_gstruct;
  runmode(1);
  readoptdata(1, code_lammps);
  writedata(1);

  const std::string ini = slurp("results/pso_ini_1");
  const std::string opt = slurp("results/pso_opt_1");
  EXPECT_EQ(count_of(ini, "Direct"), pop);
  EXPECT_EQ(count_of(opt, "Direct"), pop);
  for (int i = 0; i < pop; ++i) {
    const auto& g = structmodule::t_gstruct[i];
    const auto& o = structmodule::t_pstruct[i];
    // The trial member read back is the structure handed to LAMMPS.
    for (int a = 0; a < 8; ++a)
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(g.pos[a][c], trial[i].pos[a][c], 1e-9);
    // Energy per atom as LAMMPS's log gives it.
    const std::string run = "runs/" + std::to_string(i);
    EXPECT_NEAR(o.energy, log_value(run + "/log.lammps", "Enthalpy") / 8.0, 1e-6) << "member " << i + 1;
    EXPECT_EQ(o.natom, 8);
    EXPECT_EQ(o.type_num, std::vector<int>{8});
    EXPECT_EQ(o.atomid, (std::vector<int>{0, 8}));
    // Relaxed structure as ASE reads LAMMPS's dump.
    const std::string py =
        "import ase.io\n"
        "a = ase.io.read(" + py_quote(run + "/relax.lammpstrj") + ", format='lammps-dump-text')\n"
        "for r in a.cell: print(*r)\n"
        "for r in a.get_scaled_positions(wrap=True): print(*r)\n";
    std::ofstream("ase_read.py") << py;
    std::istringstream in(capture("/usr/bin/python3 ase_read.py"));
    std::vector<double> v;
    for (double x; in >> x;) v.push_back(x);
    ASSERT_EQ(v.size(), 33u) << "member " << i + 1;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(o.lat_matrix[r][c], v[3 * r + c], 2e-5);
    for (int a = 0; a < 8; ++a)
      for (int c = 0; c < 3; ++c) {
        double d = std::fabs(o.pos[a][c] - v[9 + 3 * a + c]);
        d = std::min(d, 1.0 - d);
        EXPECT_LT(d, 2e-6) << "member " << i + 1 << " atom " << a + 1;
      }
  }
  // Perfect diamond stays at the Stillinger-Weber cohesive energy; the
  // distorted cells relax towards it.
  EXPECT_NEAR(structmodule::t_pstruct[0].energy, -4.3366, 2e-3);
  for (int i = 1; i < pop; ++i) EXPECT_LT(structmodule::t_pstruct[i].energy, -4.0);

  const std::string archive = slurp("results/struct.dat");
  EXPECT_EQ(count_of(archive, "nstruct="), pop);
  for (int i = 0; i < pop; ++i)
    EXPECT_NE(archive.find(" Energy=" + textio::fmt_f(structmodule::t_pstruct[i].energy, 18, 8)),
              std::string::npos);
}

// A command that fails in any way leaves every member failed, never with the
// values of the member run before it, and the generation still completes.
TEST_F(LammpsRun, FailedRunsMarkTheirMembersFailed) {
  struct Case {
    const char* name;
    std::string command;
  } cases[] = {
      {"command fails", "false"},
      {"no such program", "no-such-lammps -in in.relax"},
      {"NaN enthalpy", "printf 'Enthalpy = nan\\nPressure = 0\\n' > log.lammps; " + kLammps + " -log none"},
      {"pressure too high", kLammps + "; sed -i 's/^Pressure = .*/Pressure = 6e5/' log.lammps"},
      {"dump cut short", kLammps + "; head -n 12 relax.lammpstrj > t && mv t relax.lammpstrj"},
      // The last atom line of the frame loses its last coordinate.
      {"last atom line cut", kLammps + "; head -n 17 relax.lammpstrj | sed '17s/ *[^ ]*$//' > t && mv t relax.lammpstrj"},
      {"nan in an atom line", kLammps + "; sed -i '12s/ [^ ]*$/ nan/' relax.lammpstrj"},
      {"only the first run succeeds", "if [ -e ran ]; then exit 1; fi; touch ran; " + kLammps},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all("results");
    fs::create_directory("results");
    fs::remove("ran");
    set_run(code_lammps, c.command, 2, {"Si"}, {14}, {8});
    si_population(2);
    runmode(1);
    readoptdata(1, code_lammps);
    writedata(1);
    const bool first_ok = std::string(c.name) == "only the first run succeeds";
    for (int i = 0; i < 2; ++i) {
      const auto& o = structmodule::t_pstruct[i];
      if (first_ok && i == 0) {
        EXPECT_NEAR(o.energy, -4.3366, 2e-3);
        continue;
      }
      EXPECT_EQ(o.energy, failure_value) << "member " << i + 1;
      EXPECT_EQ(o.natom, 8);
      // The structure is this run's (relaxed, or the trial one when the run
      // left none), never the stale one the slot held before.
      EXPECT_NE(o.lat_matrix[0][0], 9.0);
      if (c.command == "false") {
        EXPECT_EQ(o.lat_matrix, structmodule::t_gstruct[i].lat_matrix);
      }
    }
    EXPECT_EQ(count_of(slurp("results/pso_opt_1"), "Direct"), 2);
    const std::string archive = slurp("results/struct.dat");
    EXPECT_EQ(count_of(archive, "nstruct="), 2);
    EXPECT_EQ(count_of(archive, " Energy=610612509.00000000"), first_ok ? 1 : 2);
  }
}

// A generation run again keeps the earlier files aside and reads only its own blocks.
TEST_F(LammpsRun, RerunGenerationMovesEarlierResultsAside) {
  set_run(code_lammps, kLammps, 1, {"Si"}, {14}, {8});
  si_population(1);
  std::ofstream("results/pso_ini_2") << "stale\n";
  std::ofstream("results/pso_ini_2.old1") << "older\n";
  std::ofstream("results/pso_opt_2") << "stale\n";
  runmode(2);
  readoptdata(2, code_lammps);
  EXPECT_EQ(slurp("results/pso_ini_2.old1"), "older\n");
  EXPECT_EQ(slurp("results/pso_ini_2.old2"), "stale\n");
  EXPECT_EQ(slurp("results/pso_opt_2.old1"), "stale\n");
  EXPECT_EQ(count_of(slurp("results/pso_ini_2"), "Direct"), 1);
  EXPECT_NEAR(structmodule::t_pstruct[0].energy, -4.3366, 2e-3);
}

namespace {

// The settings of in.relax, up to its minimize.
const std::string kSiliconSetup =
    "units metal\natom_style atomic\nboundary p p p\nbox tilt large\nread_data data.lammps\n"
    "mass 1 28.0855\npair_style sw\npair_coeff * * /usr/share/lammps/potentials/Si.sw Si\n"
    "fix relax all box/relax tri 0.0 vmax 0.001\nmin_style cg\n"
    "variable h equal enthalpy\nvariable p equal press\n";
const std::string kMinimize = "minimize 1.0e-12 1.0e-8 2000 20000\n";
const std::string kPrints = "print \"Enthalpy = ${h}\"\nprint \"Pressure = ${p}\"\n";
std::string dump_to(const std::string& d) {
  return "write_dump all custom " + d + "/relax.lammpstrj id type xs ys zs modify sort id\n";
}

// The text of a file up to the first line that starts with `mark`, and with
// `keep` characters of that line (no newline): a run stopped there.
std::string cut_at(const std::string& text, const std::string& mark, size_t keep) {
  const auto at = text.find("\n" + mark);
  EXPECT_NE(at, std::string::npos) << mark;
  return text.substr(0, at + 1 + keep);
}

}  // namespace

// LAMMPS closes its log with "Total wall time" only when the input runs to its
// end: not after "quit", nor when a "log" command switched the log after the
// prints. A run has finished for the reader when its log holds the "Enthalpy
// = " and "Pressure = " prints after the last minimize (and the dump is
// whole); otherwise it fails, and standard error names the likely cause. One
// LAMMPS start leaves a log of each kind in a directory of its own (a "log"
// command ends one log and opens the next; "log none" leaves a dump without
// a log, as "-log none" does); two more are its own logs stopped by a kill.
TEST_F(LammpsRun, ARunHasFinishedWhenItsPrintsFollowItsLastMinimize) {
  set_run(code_lammps, "", 2, {"Si"}, {14}, {8});
  si_population(2);
  writelammps(2);
  std::string in = kSiliconSetup;
  in += "log after/log.lammps\n" + kMinimize + dump_to("after") + kPrints;
  in += "log before/log.lammps\n" + kPrints + "displace_atoms all random 0.05 0.05 0.05 7 units box\n" +
        kMinimize + dump_to("before");
  in += "log elsewhere/log.lammps\ndisplace_atoms all random 0.05 0.05 0.05 8 units box\n" + kMinimize +
        dump_to("elsewhere");
  in += "log none\n" + dump_to("none") + kPrints;
  in += "log quit/log.lammps\ndisplace_atoms all random 0.05 0.05 0.05 9 units box\n" + kMinimize +
        dump_to("quit") + kPrints + "quit\n";
  std::ofstream("in.batch") << in;
  for (const char* d : {"after", "before", "elsewhere", "none", "quit", "killed", "cutline"}) fs::create_directory(d);
  ASSERT_EQ(std::system("lmp -in in.batch -screen none -log none"), 0);
  const std::string log = slurp("after/log.lammps");
  std::ofstream("killed/log.lammps") << cut_at(log, "Loop time of", 0);
  std::ofstream("cutline/log.lammps") << cut_at(log, "Pressure = ", 13);
  for (const char* d : {"killed", "cutline"}) fs::copy_file("after/relax.lammpstrj", std::string(d) + "/relax.lammpstrj");

  struct Case {
    const char* dir;
    const char* cause;  // empty: the run counts
  } cases[] = {
      {"after", ""},
      {"quit", ""},
      {"before", "log.lammps holds its last \"Enthalpy = \" and \"Pressure = \" lines before its last minimize or run"},
      {"elsewhere", "log.lammps has no \"Enthalpy = \" and \"Pressure = \" lines: its last minimize or run ended "
                    "at a pressure of "},
      {"none", "relax.lammpstrj was written but log.lammps is missing: LAMMPS wrote no log (run with \"-log none\""},
      {"killed", "log.lammps stops inside a minimize or run, before its \"Enthalpy = \" and \"Pressure = \" lines"},
      {"cutline", "log.lammps stops inside a line, before its \"Pressure = \" line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    const std::string printed = capture(std::string("cd ") + c.dir + " && /usr/bin/python3 ../getes_lammps.py 2>err");
    const std::string err = slurp(std::string(c.dir) + "/err");
    if (*c.cause == '\0') {
      EXPECT_NEAR(std::stod(printed), log_value(std::string(c.dir) + "/log.lammps", "Enthalpy") / 8.0, 1e-9);
      EXPECT_EQ(err, "");
    } else {
      EXPECT_EQ(printed, "610612509\n");
      EXPECT_NE(err.find(std::string("getes_lammps.py: ") + c.cause), std::string::npos) << err;
      EXPECT_NE(err.find("; printing 610612509\n"), std::string::npos) << err;
    }
  }
}

// The member whose input ends with "quit" is recorded with its energy; the one
// run with "-log none" fails, and the notice names the member and the cause.
TEST_F(LammpsRun, AnInputEndingWithQuitCountsAndARunWithoutLogFailsWithANotice) {
  set_run(code_lammps,
          "if [ -e ran ]; then " + kLammps + " -log none; else touch ran; (cat in.relax; echo quit) > quit.in; "
          "lmp -in quit.in -screen none; cp log.lammps quit.log; fi",
          2, {"Si"}, {14}, {8});
  si_population(2);
  testing::internal::CaptureStdout();
  runmode(1);
  readoptdata(1, code_lammps);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NEAR(structmodule::t_pstruct[0].energy, log_value("quit.log", "Enthalpy") / 8.0, 1e-9);
  EXPECT_EQ(structmodule::t_pstruct[1].energy, failure_value);
  EXPECT_NE(out.find(" NOTICE: generation 1, member 2: log.lammps is missing after stage 1: the run ended with exit "
                     "status 0 without writing it; it counts"),
            std::string::npos)
      << out;
  EXPECT_EQ(count_of(out, "NOTICE"), 1) << out;
}

// A pressure guard that finds the cell far from its target prints no energy:
// the member fails once, with one NOTICE giving the pressure LAMMPS logged
// last (here of a diamond cell squeezed to a = 5 A, left as it is), not a
// list of what might have kept the lines out, and standard error does not
// say it again.
TEST_F(LammpsRun, APressureGuardThatPrintsNoEnergyFailsTheMemberOnceGivingThePressure) {
  std::ofstream("guard.in") << "units metal\natom_style atomic\nboundary p p p\nbox tilt large\nread_data data.lammps\n"
                               "mass 1 28.0855\npair_style sw\npair_coeff * * /usr/share/lammps/potentials/Si.sw Si\n"
                               "variable target equal 0.0\nthermo_style custom step pe press vol\nrun 0\n"
                            << dump_to(".")
                            << "print \"$(press:%.10g)\" file press.txt screen no\n"
                               "if \"$(abs(press-v_target)) >= 1000.0\" then \"jump SELF unrelaxed\"\n"
                               "variable h equal pe\nvariable p equal press\n"
                            << kPrints << "label unrelaxed\n";
  set_run(code_lammps, "lmp -in guard.in -screen none", 1, {"Si"}, {14}, {8});
  set_member(0, cubic(5.0), {8}, diamond());
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  runmode(1);
  readoptdata(1, code_lammps);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(structmodule::t_pstruct[0].energy, failure_value);
  const std::string head = " NOTICE: generation 1, member 1: log.lammps has no \"Enthalpy = \" and \"Pressure = \" "
                           "lines: its last minimize or run ended at a pressure of ";
  ASSERT_EQ(count_of(out, "NOTICE"), 1) << out;
  const size_t at = out.find(head);
  ASSERT_NE(at, std::string::npos) << out;
  std::istringstream said(out.substr(at + head.size()));
  double pressure = NAN;
  std::string unit;
  ASSERT_TRUE(said >> pressure >> unit) << out;
  EXPECT_EQ(unit, "bar");
  const double logged = std::stod(slurp("press.txt"));
  EXPECT_GT(logged, 1e4);  // squeezed, as the guard found
  EXPECT_NEAR(pressure, logged, 1e-5 * std::fabs(logged)) << out;
  EXPECT_NE(out.find("the input printed none, as a pressure guard does for a cell it left far from its target"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("or the run stopped before them"), std::string::npos) << out;
  EXPECT_EQ(err.find("log.lammps has no"), std::string::npos) << err;
}

namespace {

// The LAMMPS input lines of the README's recipe for charged potentials: the
// indented block after the paragraph that names it.
std::vector<std::string> readme_charge_recipe() {
  std::ifstream in(std::string(VELTRIS_SOURCE_DIR) + "/README.md");
  std::vector<std::string> block;
  bool seen = false;
  for (std::string line; std::getline(in, line);) {
    if (!seen) {
      seen = line.find("LAMMPS with charged potentials") != std::string::npos;
      continue;
    }
    if (line.rfind("      ", 0) == 0) block.push_back(line.substr(6));
    else if (!block.empty()) break;
  }
  return block;
}

}  // namespace

// Rocksalt MgO, slightly sheared and rattled, through the program's LAMMPS
// path with the README's charge recipe as the user's input: the energy read
// back is the one LAMMPS gives the same crystal written by ASE with the charges
// in its data file (atom_style charge) and the recipe's potential lines.
TEST_F(LammpsRun, ChargeRecipeOfTheReadmeGivesTheEnergyOfChargesInTheDataFile) {
  const auto recipe = readme_charge_recipe();
  ASSERT_FALSE(recipe.empty()) << "no recipe block in README.md";
  std::string user, potential;
  for (const auto& l : recipe) {
    user += l + "\n";
    const std::string word = l.substr(0, l.find(' '));
    if (word == "mass" || word == "pair_style" || word == "pair_coeff" || word == "kspace_style") potential += l + "\n";
  }
  ASSERT_NE(potential.find("pair_style"), std::string::npos) << user;
  // The user's template: the recipe, then a single point and what the result
  // scripts read (the energy: this cell is not at zero pressure).
  std::ofstream("in.charged") << user
                              << "run 0\nvariable h equal pe\nvariable p equal press\n"
                                 "print \"Enthalpy = ${h}\"\nprint \"Pressure = ${p}\"\n"
                                 "write_dump all custom relax.lammpstrj id type xs ys zs modify sort id\n";
  set_run(code_lammps, "lmp -in in.charged -screen none", 1, {"Mg", "O"}, {12, 8}, {4, 4});
  const base::Mat3 lat{{{4.23, 0, 0}, {0.08, 4.20, 0}, {-0.05, 0.06, 4.25}}};
  const std::vector<base::Vec3> pos = {{0.004, 0, 0.003},      {0, 0.497, 0.5},     {0.5, 0.006, 0.498},
                                       {0.503, 0.5, -0.002},   {0.5, 0.002, 0.004}, {0.496, 0.5, 0.5},
                                       {0.002, -0.004, 0.501}, {0, 0.503, 0.005}};
  set_member(0, lat, {4, 4}, pos);
  runmode(1);
  readoptdata(1, code_lammps);
  const double recorded = structmodule::t_pstruct[0].energy;

  std::ostringstream poscar;
  poscar.precision(12);
  poscar << "MgO\n1.0\n";
  for (const auto& r : lat) poscar << r[0] << " " << r[1] << " " << r[2] << "\n";
  poscar << "Mg O\n4 4\nDirect\n";
  for (const auto& p : pos) poscar << p[0] << " " << p[1] << " " << p[2] << "\n";
  std::ofstream("mgo.vasp") << poscar.str();
  std::ofstream("in.oracle") << "units metal\natom_style charge\nread_data charged.data\n"
                             << potential << "run 0\nprint \"ORACLE $(pe/atoms:%.10f)\"\n";
  std::ofstream("charged.py")
      << "import ase.io, re, subprocess\n"
         "a = ase.io.read('mgo.vasp')\n"
         "a.set_initial_charges([2.0 if s == 'Mg' else -2.0 for s in a.get_chemical_symbols()])\n"
         "ase.io.write('charged.data', a, format='lammps-data', atom_style='charge', specorder=['Mg', 'O'])\n"
         "out = subprocess.run(['lmp', '-in', 'in.oracle', '-log', 'none'], capture_output=True, text=True).stdout\n"
         "m = re.search(r'^ORACLE (\\S+)', out, re.M)\n"
         "print(m.group(1) if m else out[-2000:])\n";
  const std::string out = capture("/usr/bin/python3 charged.py 2>&1");
  const double oracle = std::atof(out.c_str());
  ASSERT_LT(oracle, -15.0) << out;  // eV per atom of an ionic crystal
  EXPECT_NEAR(recorded, oracle, 1e-5) << "recorded " << recorded << ", charges in the data file " << oracle;
}
