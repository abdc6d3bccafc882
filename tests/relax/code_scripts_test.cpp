// The energy scripts of the other codes (SIESTA, CASTEP, LAMMPS, CP2K), the
// GULP result script and the PWscf output script.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "relax/scripts_support.h"

using relax_testing::fixture;
using relax_testing::kFailure;
using relax_testing::replaced;
using relax_testing::ScriptDir;

namespace {

struct EnergyCase {
  const char* what;
  std::string command;
  std::map<std::string, std::string> files;
  std::string expected;
};

// The PWscf run's own files beside pwscf.py: its input.dat and pwscf.bak.
void pwscf_fixture(ScriptDir& dir) {
  dir.write("input.dat", fixture("pwscf/input.dat"));
  dir.write("pwscf.bak", fixture("pwscf/pwscf.bak"));
}

}  // namespace

TEST(EnergyScripts, PrintOneNumberOrTheFailureValue) {
  const std::string siesta = fixture("codes/siesta.out");
  const std::string castep = fixture("codes/castep.castep");
  const std::string cell = fixture("codes/CONTCAR.castep");
  const std::string log = fixture("lammps/log.lammps");
  const std::string dump = fixture("lammps/relax.lammpstrj");
  const std::string cp2k = fixture("codes/out.cp2k");
  const std::string steps_exhausted = fixture("cp2k/out_steps_exhausted.cp2k");
  // The line of CP2K's banner that begins each run's listing.
  const std::string kCp2kBanner = "  **** **** ******  **  PROGRAM STARTED AT               2026-12-13 04:00:00.000\n";
  const std::vector<EnergyCase> cases = {
      {"SIESTA total energy", "python getes.py", {{"siesta.out", siesta}}, "-12.5\n"},
      {"SIESTA total twice", "python getes.py", {{"siesta.out", siesta + siesta}}, kFailure},
      {"SIESTA NaN", "python getes.py", {{"siesta.out", replaced(siesta, "-12.5", "NaN")}},
       kFailure},
      {"SIESTA no output", "python getes.py", {}, kFailure},
      {"CASTEP last enthalpy per atom", "python getes_castep.py",
       {{"castep.castep", castep}, {"CONTCAR", cell}}, "-5.0\n"},
      {"CASTEP no CONTCAR", "python getes_castep.py", {{"castep.castep", castep}}, kFailure},
      {"CASTEP no output", "python getes_castep.py", {{"CONTCAR", cell}}, kFailure},
      {"LAMMPS enthalpy per atom, pressure 4.9e5 passes", "./getes_lammps.py",
       {{"log.lammps", log}, {"relax.lammpstrj", dump}}, "-5.0\n"},
      {"LAMMPS pressure 5e5 fails", "./getes_lammps.py",
       {{"log.lammps", replaced(log, "Pressure = 4.9e5", "Pressure = 5e5")},
        {"relax.lammpstrj", dump}},
       kFailure},
      {"LAMMPS pressure -5e5 fails", "python getes_lammps.py",
       {{"log.lammps", replaced(log, "Pressure = 4.9e5", "Pressure = -5e5")},
        {"relax.lammpstrj", dump}},
       kFailure},
      {"LAMMPS NaN enthalpy", "python getes_lammps.py",
       {{"log.lammps", replaced(log, "Enthalpy = -20.0", "Enthalpy = nan")},
        {"relax.lammpstrj", dump}},
       kFailure},
      {"LAMMPS run stopped before its values (only the echoed commands)",
       "python getes_lammps.py",
       {{"log.lammps", log.substr(0, log.find("Pressure = 4.9e5"))}, {"relax.lammpstrj", dump}},
       kFailure},
      {"LAMMPS no dump", "python getes_lammps.py", {{"log.lammps", log}}, kFailure},
      {"LAMMPS last atom line cut short", "python getes_lammps.py",
       {{"log.lammps", log}, {"relax.lammpstrj", replaced(dump, "0.0 0.0 0.99", "0.0 0.")}},
       kFailure},
      {"LAMMPS nan in an atom line", "python getes_lammps.py",
       {{"log.lammps", log}, {"relax.lammpstrj", replaced(dump, "1.25 -0.1", "1.25 nan")}},
       kFailure},
      {"LAMMPS dump one atom line short", "python getes_lammps.py",
       {{"log.lammps", log}, {"relax.lammpstrj", replaced(dump, "4 2 0.0 0.0 0.99\n", "")}},
       kFailure},
      {"LAMMPS no log", "python getes_lammps.py", {{"relax.lammpstrj", dump}}, kFailure},
      {"LAMMPS reax twin", "python getes_lammps_reax.py",
       {{"log.lammps", log}, {"relax.lammpstrj", dump}}, "-5.0\n"},
      {"CP2K last energy in eV", "python cp2k.py", {{"out.cp2k", cp2k}}, "-27.2113845\n"},
      {"CP2K unreadable energy", "python cp2k.py",
       {{"out.cp2k", replaced(cp2k, "-1.000000000000000", "*****")}},
       kFailure},
      {"CP2K no output", "python cp2k.py", {}, kFailure},
      // cp2k appends to a listing that is there: with one -o for two runs
      // (README's two-stage surface job) only the last run's part is judged.
      {"CP2K appended listing: the first run stopped at its step limit, the last converged", "python cp2k.py",
       {{"out.cp2k", steps_exhausted + kCp2kBanner + cp2k}}, "-27.2113845\n"},
      {"CP2K appended listing: the last run stopped at its step limit", "python cp2k.py",
       {{"out.cp2k", kCp2kBanner + cp2k + steps_exhausted}}, kFailure},
      {"CP2K appended listing: the last run never reached its end", "python cp2k.py",
       {{"out.cp2k", kCp2kBanner + cp2k + kCp2kBanner + " ENERGY| Total FORCE_EVAL ( QS ) energy [a.u.]:   -3.0\n"}},
       kFailure},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptDir dir;
    for (const auto& [name, text] : c.files) dir.write(name, text);
    EXPECT_EQ(dir.run(c.command).out, c.expected);
  }
}

// gulpt.py reads GULP's energy alone: the atoms it is divided by are the
// program's count of the relaxed structure's atoms, passed to it (the program
// reads the structure; see Files.GulpBlocksAreWrittenFromWhatTheReaderTook).
TEST(GulptPy, PrintsTheEnergyPerAtomOfTheAtomsItIsGiven) {
  const std::string dump = fixture("gulp/gulpopt");
  const struct {
    const char* what;
    std::string gulpopt, args, expected;
  } cases[] = {
      {"eight atoms", dump, " 8", "-10.0\n"},
      {"no totalenergy line", replaced(dump, "totalenergy", "total"), " 8", kFailure},
      {"two totalenergy lines", replaced(dump, "species", "totalenergy -1.0 eV\nspecies"), " 8", kFailure},
      {"a NaN energy", replaced(dump, "-80.0", "nan"), " 8", kFailure},
      {"no atom count", dump, "", kFailure},
      {"an atom count of 0", dump, " 0", kFailure},
      {"no dump", "", " 8", kFailure},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptDir dir;
    if (!c.gulpopt.empty()) dir.write("gulpopt", c.gulpopt);
    EXPECT_EQ(dir.run("./gulpt.py" + c.args).out, c.expected);
    EXPECT_FALSE(dir.exists("gulpoutput")) << "the script writes no structure";
  }
}

// What gulpt.py says of an energy it cannot take names gulpopt, the line and
// why, as every code's energy reader says it: a word that is no finite number
// as a code prints one, and a value beyond what an energy per atom can be.
TEST(GulptPy, SaysOfAnEnergyItRefusesTheFileTheLineAndWhy) {
  const std::string dump = fixture("gulp/gulpopt");  // "totalenergy" on line 21
  const struct {
    const char* value;
    std::string said;
  } cases[] = {
      {"nan", "gulpopt, line 21 (the \"totalenergy\" line): \"nan\" is not a finite number"},
      {"1e999", "gulpopt, line 21 (the \"totalenergy\" line): \"1e999\" is not a finite number"},
      {"*******", "gulpopt, line 21 (the \"totalenergy\" line): \"*******\" is not a finite number"},
      {"0.1000+100", "gulpopt, line 21 (the \"totalenergy\" line): \"0.1000+100\" is not a finite number"},
      {"-8O.0", "gulpopt, line 21 (the \"totalenergy\" line): \"-8O.0\" is not a finite number"},
      {"-1e300", "energy -1.25e+299 per atom in gulpopt, line 21 is not physical"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ScriptDir dir;
    dir.write("gulpopt", replaced(dump, "-80.0", c.value));
    EXPECT_EQ(dir.run("./gulpt.py 8").out, kFailure);
    EXPECT_EQ(dir.read(".stderr"), "gulpt.py: " + c.said + "; printing 610612509\n");
  }
}

TEST(PwscfPy, ResultAndStageFormsFromTheLastBlocks) {
  ScriptDir dir;
  dir.write("input.dat", fixture("pwscf/input.dat"));
  dir.write("out.pw", fixture("pwscf/out.pw"));
  dir.write("pwscf.bak", fixture("pwscf/pwscf.bak"));
  EXPECT_EQ(dir.run("./pwscf.py").out,
            "-31.50000000\nCELL_PARAMETERS\n1.00000000\n"
            " 5.2917700  0.0000000  0.0000000\n"
            " 0.0000000  5.2917700  0.0000000\n"
            " 0.0000000  0.0000000  5.2917700\n"
            "1 1\nATOMIC_POSITIONS crystal\n"
            "0.25  0.25  0.25\n0.7500000000  0.7500000000  0.7500000000\n");
  EXPECT_EQ(dir.run("./pwscf.py 1").out,
            "CELL_PARAMETERS\n"
            "10.0000000  0.0000000  0.0000000\n"
            " 0.0000000 10.0000000  0.0000000\n"
            " 0.0000000  0.0000000 10.0000000\n"
            "ATOMIC_POSITIONS crystal\n"
            "Si 0.25  0.25  0.25\nO 0.7500000000  0.7500000000  0.7500000000\n");
}

// pwscf.py reads no key of input.dat (the program reads it by rules of its
// own): the counts and symbols it prints are those of the structure file the
// program wrote for the stage, whatever an input.dat beside it says, and with
// none. A Python audit hook stops the script if it opens input.dat at all. A
// surface candidate's directory holds the structure as pwscf alone.
TEST(PwscfPy, ReadsNoKeyOfInputDat) {
  const std::string audit =
      "import sys\n"
      "def hook(event, args):\n"
      "    if event == 'open' and str(args[0]).endswith('input.dat'):\n"
      "        raise SystemExit('pwscf.py opened input.dat')\n"
      "sys.addaudithook(hook)\n"
      "sys.argv = ['pwscf.py'] + sys.argv[1:]\n"
      "code = compile(open('pwscf.py').read(), 'pwscf.py', 'exec')\n"
      "exec(code, {'__name__': '__main__', '__file__': 'pwscf.py'})\n";
  // Si2O: the counts line and the symbols tell the species apart.
  const std::string bak = replaced(fixture("pwscf/pwscf.bak"), " Si    0.000000", " Si    0.500000    0.000000    0.000000\n Si    0.000000");
  std::string out = fixture("pwscf/out.pw");
  for (const std::string row : {"Si            0.0000000000", "Si            0.25 0.25 0.25"})
    out = replaced(out, row, "Si            0.5 0.0 0.0\n" + row);
  struct Case {
    const char* what;
    const char* input;  // nullptr: none
    const char* structure;
  } cases[] = {
      {"no input.dat", nullptr, "pwscf.bak"},
      {"a second NameOfAtoms line naming other species", "NameOfAtoms = Si O\nNumberOfAtoms = 2 1\nNameOfAtoms = O Ge Si\n", "pwscf.bak"},
      {"an indented NameOfAtoms line", "NameOfAtoms = Si O\n  NameOfAtoms = O Si\nNumberOfAtoms = 2 1\n", "pwscf.bak"},
      {"other counts", "NameOfAtoms = Si O\nNumberOfAtoms = 4 12\nNumberOfFormula = 2 3\n", "pwscf.bak"},
      {"a surface candidate's pwscf", "NumberOfAtoms = 1 2\nNameOfAtoms = O Si\nNumberOfFormula = 1\n", "pwscf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptDir dir;
    dir.write("audit.py", audit);
    dir.write("out.pw", out);
    dir.write(c.structure, bak);
    if (c.input) dir.write("input.dat", c.input);
    const auto result = relax_testing::lines_of(dir.run("python3 audit.py").out);
    ASSERT_EQ(result.size(), 11u) << dir.read(".stderr");
    EXPECT_NEAR(std::stod(result[0]), -31.5, 1e-9);
    EXPECT_EQ(result[6], "2 1");
    const auto stage = relax_testing::lines_of(dir.run("python3 audit.py 1").out);
    ASSERT_EQ(stage.size(), 8u) << dir.read(".stderr");
    EXPECT_EQ(stage[5].substr(0, 3), "Si ");
    EXPECT_EQ(stage[6].substr(0, 3), "Si ");
    EXPECT_EQ(stage[7].substr(0, 2), "O ");
    EXPECT_EQ(dir.read(".stderr"), "");
  }
}

// A relaxation that PWscf stopped before it converged (its steps used up, or
// an SCF that failed on the next structure) closes with "JOB DONE" like one
// that converged, but its last energy belongs to a cell that is not relaxed:
// the result fails, and standard error names the cause and the key to raise.
// A relaxation prints each new structure before it computes it, so the next
// stage goes on from the structure of the last energy, the one printed
// before it, as the output's final cell would otherwise belong to no energy.
TEST(PwscfPy, ARelaxationStoppedBeforeItConvergedFailsAndTheNextStageGoesOnFromItsLastEnergy) {
  const std::string out = fixture("pwscf/out_steps_exhausted.pw");
  // The output is of Si2: the structure that ran holds two Si atoms.
  const std::string bak = replaced(fixture("pwscf/pwscf.bak"), "  O    0.500000", " Si    0.500000");
  const std::string stop =
      "     The maximum number of steps has been reached.\n\n     End of BFGS Geometry Optimization\n";
  struct Case {
    const char* what;
    std::string text;
    const char* said;
  } cases[] = {
      {"the maximum number of steps reached", out,
       "pwscf.py: out.pw says \"The maximum number of steps has been reached.\": PWscf stopped before it "
       "converged; raise nstep in &CONTROL of the pw.x input (pw_input_<k>); printing 610612509\n"},
      {"an SCF that failed on the next structure",
       replaced(out, stop, "\n     convergence NOT achieved after 200 iterations: stopping\n"),
       "pwscf.py: out.pw says \"convergence NOT achieved after 200 iterations: stopping\": PWscf stopped before "
       "it converged; raise electron_maxstep (or lower mixing_beta) in &ELECTRONS of the pw.x input "
       "(pw_input_<k>); printing 610612509\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptDir dir;
    dir.write("input.dat", fixture("pwscf/input.dat"));
    dir.write("pwscf.bak", bak);
    dir.write("out.pw", c.text);
    EXPECT_EQ(dir.run("./pwscf.py").out.substr(0, kFailure.size()), kFailure);
    EXPECT_EQ(dir.read(".stderr"), c.said);
    EXPECT_EQ(dir.run("./pwscf.py 1").out,
              "CELL_PARAMETERS\n"
              " 5.6178587  2.6413793  0.0000000\n"
              "-5.6178594  2.6413801  0.0000003\n"
              " 0.0000005  0.0000005  6.9618987\n"
              "ATOMIC_POSITIONS crystal\n"
              "Si 0.2500306018  0.2500306311  0.2499999850\nSi 0.7499693982  0.7499693689  0.7500000150\n");
  }
  // A molecular-dynamics run ends at its step limit by design.
  ScriptDir dir;
  dir.write("input.dat", fixture("pwscf/input.dat"));
  dir.write("pwscf.bak", bak);
  dir.write("out.pw", replaced(replaced(out, "End of BFGS Geometry Optimization", "End of molecular dynamics calculation"),
                               "     ...\n", "     Molecular Dynamics Calculation\n"));
  EXPECT_EQ(relax_testing::lines_of(dir.run("./pwscf.py").out)[0], "-15.81353158");
}

// A cell relaxation that converges on the last step nstep allows announces
// its final scf at the relaxed structure and then ends with "JOB DONE" without
// running it: its last total energy is that of the last step, in the basis of
// the starting cell (real pw.x 6.7 outputs of BAs, nstep 6 and 7, cut down).
// The result fails and names nstep; with the final scf the result is its
// energy. Either way the next stage goes on from the relaxed structure.
TEST(PwscfPy, ARelaxationWhoseFinalScfNeverRanFailsNamingNstep) {
  const std::string bak =
      "CELL_PARAMETERS\n 0 4.7 4.6\n 4.7 0 4.7\n 4.6 4.7 0\nATOMIC_POSITIONS crystal\nB 0.00 0.00 0.00\n"
      "As 0.26 0.25 0.25\nK_POINTS automatic\n2 2 2 0 0 0\n";
  const std::string stage =
      "CELL_PARAMETERS\n"
      "-0.0219324  4.5508017  4.4940003\n 4.5218984  0.0407664  4.5219229\n 4.4941162  4.5507541 -0.0219847\n"
      "ATOMIC_POSITIONS crystal\n"
      "B 0.0050092230  0.0000010238  0.0000072817\nAs 0.2549907770  0.2499989762  0.2499927183\n";
  struct Case {
    const char* fixture;
    const char* energy;  // first line of the result form
    const char* said;    // standard error
  } cases[] = {
      {"pwscf/out_final_scf_never_ran.pw", "610612509",
       "pwscf.py: out.pw says \"Final scf calculation at the relaxed structure.\" but no total energy follows: "
       "PWscf ran out of steps before its final scf; raise nstep in &CONTROL of the pw.x input (pw_input_<k>); "
       "printing 610612509\n"},
      {"pwscf/out_final_scf_ran.pw", "-18.17543425", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    ScriptDir dir;
    dir.write("pwscf.bak", bak);
    dir.write("out.pw", fixture(c.fixture));
    EXPECT_EQ(relax_testing::lines_of(dir.run("./pwscf.py").out).at(0), c.energy);
    EXPECT_EQ(dir.read(".stderr"), c.said);
    EXPECT_EQ(dir.run("./pwscf.py 1").out, stage);
  }
}

// A stage that computes the structure it is handed ('scf', a single point
// after a relaxation) prints no final coordinates: its energy is recorded
// with that structure, the one the output's header shows it ran (cell and
// atoms), and the next stage goes on from it (real pw.x output of Si2 on the
// structure below). An output whose header shows another structure than the
// one handed to the stage fails, saying what out.pw lacks and what a stage
// must be.
TEST(PwscfPy, AnScfStageGivesTheStructureItWasHanded) {
  const std::string handed =
      " CELL_PARAMETERS\n 0.0 5.1 5.1\n 5.1 0.0 5.1\n 5.1 5.1 0.0\n ATOMIC_POSITIONS crystal\n"
      " Si    0.000000    0.000000    0.000000\n Si    0.260000    0.250000    0.250000\n"
      " K_POINTS automatic\n  2  2  2 1 1 1\n";
  ScriptDir dir;
  dir.write("pwscf", handed);
  dir.write("pwscf.bak", handed);
  dir.write("out.pw", fixture("pwscf/out_scf.pw"));
  EXPECT_EQ(dir.run("./pwscf.py").out,
            "-15.79248716\nCELL_PARAMETERS\n1.00000000\n"
            " 0.0000000  2.6988027  2.6988027\n 2.6988027  0.0000000  2.6988027\n"
            " 2.6988027  2.6988027  0.0000000\n2\nATOMIC_POSITIONS crystal\n"
            "0.000000  0.000000  0.000000\n0.260000  0.250000  0.250000\n");
  EXPECT_EQ(dir.run("./pwscf.py 1").out,
            "CELL_PARAMETERS\n 0.0000000  5.1000000  5.1000000\n 5.1000000  0.0000000  5.1000000\n"
            " 5.1000000  5.1000000  0.0000000\nATOMIC_POSITIONS crystal\n"
            "Si 0.000000  0.000000  0.000000\nSi 0.260000  0.250000  0.250000\n");
  EXPECT_EQ(dir.read(".stderr"), "");
  // Another structure handed than the one that ran: an atom moved, or the cell.
  for (const auto& other : {replaced(handed, "0.260000", "0.300000"), replaced(handed, " 5.1 0.0 5.1", " 5.2 0.0 5.1")}) {
    dir.write("pwscf", other);
    dir.write(".stderr", "");
    EXPECT_EQ(relax_testing::lines_of(dir.run("./pwscf.py").out).at(0), "610612509");
    EXPECT_EQ(dir.read(".stderr"),
              "pwscf.py: out.pw holds no final coordinates (no ATOMIC_POSITIONS card), and the structure its run "
              "started from is not the one handed to the stage (pwscf): a stage must relax the structure "
              "('relax', 'vc-relax') or compute the one it is handed ('scf'); printing 610612509\n");
  }
}

// An output that is there but cannot be read (here a directory in its place)
// gives the failure value like a missing one, and standard error names it and
// the reason, in the form that gives the member's notice: never a silent
// failure, and a LAMMPS log is not taken for a missing one.
TEST(EnergyScripts, AnOutputThatCannotBeReadIsNamedWithTheReason) {
  const struct {
    const char* command;
    const char* output;
    std::map<std::string, std::string> files;
  } cases[] = {
      {"./pwscf.py", "out.pw", {{"pwscf.bak", fixture("pwscf/pwscf.bak")}}},
      {"python getenth.py", "OUTCAR", {{"CONTCAR", fixture("vasp/CONTCAR")}}},
      {"python getes.py", "siesta.out", {}},
      {"python getes_castep.py", "castep.castep", {{"CONTCAR", fixture("codes/CONTCAR.castep")}}},
      {"python cp2k.py", "out.cp2k", {}},
      {"python getes_lammps.py", "log.lammps", {{"relax.lammpstrj", fixture("lammps/relax.lammpstrj")}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    ScriptDir dir;
    for (const auto& [name, text] : c.files) dir.write(name, text);
    std::filesystem::create_directory(dir.path() / c.output);
    EXPECT_EQ(relax_testing::lines_of(dir.run(c.command).out).at(0), "610612509");
    const std::string command = c.command;
    EXPECT_EQ(dir.read(".stderr"), command.substr(command.find_first_of(" /") + 1) + ": cannot read " + c.output +
                                       ": Is a directory; printing 610612509\n");
  }
}

// Under a pressure PWscf's enthalpy is recorded: the last total energy (the
// final scf's) plus the P*V term that the enthalpy line of the finished cell
// relaxation ("Final enthalpy", else the last "enthalpy new") adds to the
// total energy of its own step. Without enthalpy lines, or with a zero term,
// the total energy stands as printed.
TEST(PwscfPy, UnderPressureTheEnthalpyIsRecorded) {
  const std::string out = fixture("pwscf/out.pw");
  const std::string e30 = "-30.00000000 Ry\n", e31 = "-31.00000000 Ry\n", e315 = "-31.50000000 Ry\n";
  auto line = [](const char* key, const char* value) { return std::string("     ") + key + " =     " + value + " Ry\n"; };
  struct Case {
    const char* what;
    std::string text;
    const char* energy;
  } cases[] = {
      {"Final enthalpy, then a final scf",
       replaced(out, e31, e31 + line("Final enthalpy", "-30.0000000000")), "-30.5000000000"},
      {"only enthalpy new lines: the last one",
       replaced(replaced(out, e30, e30 + line("enthalpy new           ", "-20.0000000000")), e315,
                e315 + line("enthalpy new           ", "-30.2500000000")),
       "-30.2500000000"},
      {"Final enthalpy wins over a later enthalpy new",
       replaced(replaced(out, e31, e31 + line("Final enthalpy", "-30.5000000000")), e315,
                e315 + line("enthalpy new           ", "-20.0000000000")),
       "-31.0000000000"},
      {"no enthalpy line", out, "-31.50000000"},
      {"zero pressure", replaced(out, e31, e31 + line("Final enthalpy", "-31.0000000040")), "-31.50000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptDir dir;
    pwscf_fixture(dir);
    dir.write("out.pw", c.text);
    const auto lines = relax_testing::lines_of(dir.run("./pwscf.py").out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], c.energy);
    EXPECT_EQ(lines[3], " 5.2917700  0.0000000  0.0000000") << "the structure is the same";
  }
}

// An enthalpy that does not read (a field of stars where PWscf's format ran
// out of room) is no enthalpy: the total energy alone would drop the P*V
// term, so the member fails, and standard error names the line, as it does
// for a total energy that does not read.
TEST(PwscfPy, AnEnthalpyThatDoesNotReadFailsTheMemberNamed) {
  const std::string out = fixture("pwscf/out.pw");
  const std::string e31 = "-31.00000000 Ry\n", e315 = "-31.50000000 Ry\n";
  const struct {
    const char* what;
    std::string text;
    const char* said;
  } cases[] = {
      {"Final enthalpy", replaced(out, e31, e31 + "     Final enthalpy =     ************** Ry\n"),
       "out.pw, line 13 (the final enthalpy line): \"**************\""},
      {"the last enthalpy new", replaced(out, e315, e315 + "     enthalpy new            =     NaN Ry\n"),
       "out.pw, line 14 (the last enthalpy line): \"NaN\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptDir dir;
    pwscf_fixture(dir);
    dir.write("out.pw", c.text);
    EXPECT_EQ(relax_testing::lines_of(dir.run("./pwscf.py").out).at(0), "610612509");
    EXPECT_EQ(dir.read(".stderr"), std::string("pwscf.py: ") + c.said + " is not a finite number; printing 610612509\n");
  }
}

// The cell card's unit decides: the result form is in angstrom, the stage form
// (the next stage's input, read as Bohr) in Bohr.
TEST(PwscfPy, CellCardUnitIsHonoured) {
  const std::string out = fixture("pwscf/out.pw");
  struct Case {
    const char* card;
    const char* result_row;
    const char* stage_row;
  } cases[] = {
      {"CELL_PARAMETERS (alat= 2.00000000)", "10.5835400  0.0000000  0.0000000", "20.0000000  0.0000000  0.0000000"},
      {"CELL_PARAMETERS (angstrom)", "10.0000000  0.0000000  0.0000000", "18.8972688  0.0000000  0.0000000"},
      {"CELL_PARAMETERS", " 5.2917700  0.0000000  0.0000000", "10.0000000  0.0000000  0.0000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.card);
    ScriptDir dir;
    pwscf_fixture(dir);
    dir.write("out.pw", replaced(out, "CELL_PARAMETERS (bohr)", c.card));
    EXPECT_EQ(relax_testing::lines_of(dir.run("./pwscf.py").out)[3], c.result_row);
    EXPECT_EQ(relax_testing::lines_of(dir.run("./pwscf.py 1").out)[1], c.stage_row);
  }
}

// An output that gives no result fails the member's record, and it gives the
// next stage nothing either: a stage never goes on from its own input again,
// and standard error names the stage's output and why.
TEST(PwscfPy, AnUnusableOutputFailsTheResultAndGivesTheNextStageNothing) {
  const std::string out = fixture("pwscf/out.pw");
  // The result form is a block of the record, its cell in Angstrom (10.2 Bohr
  // times 0.529177); the next stage's structure file keeps pw.x's Bohr.
  const std::string result_fallback =
      "610612509\nCELL_PARAMETERS\n1.0000000\n"
      " 5.3976054  0.0000000  0.0000000\n"
      " 0.0000000  5.3976054  0.0000000\n"
      " 0.0000000  0.0000000  5.3976054\n"
      "1 1\nATOMIC_POSITIONS crystal\n"
      "0.000000  0.000000  0.000000\n0.500000  0.500000  0.500000\n";
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"no out.pw", ""},
      {"no energy line", replaced(replaced(replaced(out, "!    total", "x"), "!    total", "x"),
                                  "!    total", "x")},
      {"a NaN energy", replaced(out, "-31.50000000", "NaN")},
      {"a cell value that is not a number", replaced(out, "  10.000000000   0.0", "  ****   0.0")},
      {"a run cut inside the last cell block", out.substr(0, out.find("  10.000000000"))},
  };
  for (const auto& [what, text] : cases) {
    SCOPED_TRACE(what);
    ScriptDir dir;
    pwscf_fixture(dir);
    if (!text.empty()) dir.write("out.pw", text);
    EXPECT_EQ(dir.run("./pwscf.py").out, result_fallback);
    dir.write(".stderr", "");
    EXPECT_EQ(dir.run("./pwscf.py 1").out, "");
    const std::string said = dir.read(".stderr");
    EXPECT_EQ(said.rfind("pwscf.py: out.pw after stage 1", 0), 0u) << said;
    EXPECT_NE(said.find("; printing 610612509\n"), std::string::npos) << said;
  }
  // An output of other atoms than the structure that ran (pw.x relaxes only
  // the nat atoms its input names): the result fails, and the next stage
  // gets no structure; both say why, naming the file and both counts.
  const struct {
    const char* what;
    std::string bak;
    const char* said;
  } others[] = {
      {"fewer atoms", replaced(fixture("pwscf/pwscf.bak"), "  O    0.500000    0.500000    0.500000\n",
                               "  O    0.500000    0.500000    0.500000\n  O    0.2 0.2 0.2\n"),
       "pwscf.py: out.pw of stage 1, which stage 2 would go on from, counts the atoms '1 1' where the member has "
       "'1 2' (Si O); printing 610612509\n"},
      {"another species", replaced(fixture("pwscf/pwscf.bak"), "  O    0.500000", " Si    0.500000"),
       "pwscf.py: out.pw after stage 1, line 23 (atom 2) holds O where the member has Si; printing 610612509\n"},
  };
  for (const auto& c : others) {
    SCOPED_TRACE(c.what);
    ScriptDir dir;
    dir.write("pwscf.bak", c.bak);
    dir.write("out.pw", out);
    EXPECT_EQ(dir.run("./pwscf.py 1").out, "");
    EXPECT_EQ(dir.read(".stderr"), c.said);
    EXPECT_EQ(relax_testing::lines_of(dir.run("./pwscf.py").out)[0], "610612509");
  }
}

// The rows of out.pw's last CELL_PARAMETERS card are judged as its atom rows
// are: a value that is no finite number as a code prints one, or a line of
// text among the rows, fails the result, and standard error names out.pw,
// the line and the row. A card that a later one replaces is not the result's
// and is not judged; between stages the same is said of the stage's output,
// and the next stage gets no structure.
TEST(PwscfPy, LatticeRowsAreJudgedAsTheAtomRowsAre) {
  const std::string out = fixture("pwscf/out.pw");
  const std::string last_row1 = "  10.000000000   0.000000000   0.000000000\n";   // line 17
  const std::string last_row2 = "   0.000000000  10.000000000   0.000000000\n";   // line 18
  const struct {
    const char* what;
    std::string text;
    std::string said;  // "" where the result stands
  } cases[] = {
      {"nan", replaced(out, last_row1, "  nan   0.000000000   0.000000000\n"),
       "out.pw, line 17 (lattice row 1): \"nan\" is not a finite number"},
      {"beyond a double", replaced(out, last_row2, "   0.000000000  1e999   0.000000000\n"),
       "out.pw, line 18 (lattice row 2): \"1e999\" is not a finite number"},
      {"Fortran stars", replaced(out, last_row1, "  **************   0.000000000   0.000000000\n"),
       "out.pw, line 17 (lattice row 1): \"**************\" is not a finite number"},
      {"a Fortran exponent that pushed out its letter",
       replaced(out, last_row2, "   0.000000000  0.1000+100   0.000000000\n"),
       "out.pw, line 18 (lattice row 2): \"0.1000+100\" is not a finite number"},
      // the same row with Fortran's D exponent: the number it is
      {"Fortran D exponent", replaced(out, last_row2, "   0.000000000  1.0D+01   0.000000000\n"), ""},
      {"a remark among the rows", replaced(out, last_row2, "     ! a remark\n" + last_row2),
       "out.pw, line 18 (lattice row 2) is no lattice row: \"! a remark\""},
      {"a row of two values", replaced(out, last_row2, "   0.000000000  10.000000000\n"),
       "out.pw, line 18 (lattice row 2) is no lattice row: \"0.000000000 10.000000000\""},
      {"an earlier card's nan", replaced(out, "   9.000000000   0.000", "   nan   0.000"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptDir dir;
    pwscf_fixture(dir);
    dir.write("out.pw", c.text);
    const auto result = relax_testing::lines_of(dir.run("./pwscf.py").out);
    ASSERT_FALSE(result.empty());
    EXPECT_EQ(result[0], c.said.empty() ? "-31.50000000" : "610612509");
    EXPECT_EQ(dir.read(".stderr"), c.said.empty() ? "" : "pwscf.py: " + c.said + "; printing 610612509\n");
    dir.write(".stderr", "");
    const auto stage = relax_testing::lines_of(dir.run("./pwscf.py 1").out);
    if (c.said.empty()) {
      ASSERT_GT(stage.size(), 1u);
      EXPECT_EQ(stage[1], "10.0000000  0.0000000  0.0000000");
      EXPECT_EQ(dir.read(".stderr"), "");
    } else {
      EXPECT_TRUE(stage.empty());
      EXPECT_EQ(dir.read(".stderr"),
                "pwscf.py: out.pw after stage 1" + c.said.substr(6) + "; printing 610612509\n");
    }
  }
}

// A diverged run can print an energy such as -1e300 or nan; every energy
// script judges it per atom, prints the failure value and says why on standard
// error (the program relays that line with the member's name).
TEST(EnergyScripts, NonPhysicalEnergiesPrintTheFailureValueAndSayWhy) {
  const std::string outcar = fixture("vasp/OUTCAR");
  const std::string contcar = fixture("vasp/CONTCAR");
  const std::string log = fixture("lammps/log.lammps");
  const std::string dump = fixture("lammps/relax.lammpstrj");
  const std::string siesta = fixture("codes/siesta.out");
  const std::string castep = fixture("codes/castep.castep");
  const std::string cell = fixture("codes/CONTCAR.castep");
  const std::string cp2k = fixture("codes/out.cp2k");
  const std::string struct_out = "1 0 0\n0 1 0\n0 0 1\n4\n1 14 0 0 0\n1 14 0.5 0 0\n1 14 0 0.5 0\n1 14 0 0 0.5\n";
  struct Case {
    const char* what;
    std::string command;
    std::map<std::string, std::string> files;
    std::string expected;  // the first line printed
  };
  const std::vector<Case> cases = {
      {"LAMMPS -1e300", "python getes_lammps.py",
       {{"log.lammps", replaced(log, "Enthalpy = -20.0", "Enthalpy = -1e300")}, {"relax.lammpstrj", dump}},
       "610612509"},
      {"LAMMPS inf", "python getes_lammps.py",
       {{"log.lammps", replaced(log, "Enthalpy = -20.0", "Enthalpy = inf")}, {"relax.lammpstrj", dump}},
       "610612509"},
      {"LAMMPS exactly 1e6 per atom (4 atoms)", "python getes_lammps.py",
       {{"log.lammps", replaced(log, "Enthalpy = -20.0", "Enthalpy = -4000000")}, {"relax.lammpstrj", dump}},
       "610612509"},
      {"LAMMPS just below the bound passes", "python getes_lammps.py",
       {{"log.lammps", replaced(log, "Enthalpy = -20.0", "Enthalpy = -3999996")}, {"relax.lammpstrj", dump}},
       "-999999.0"},
      {"LAMMPS reax twin", "python getes_lammps_reax.py",
       {{"log.lammps", replaced(log, "Enthalpy = -20.0", "Enthalpy = -1e300")}, {"relax.lammpstrj", dump}},
       "610612509"},
      {"VASP enthalpy", "python getenth.py",
       {{"OUTCAR", replaced(outcar, "-10.20000000", "-1.0E+300")}, {"CONTCAR", contcar}}, "610612509"},
      {"VASP cluster energy nan", "python getenthclu.py",
       {{"OUTCAR", replaced(outcar, "-10.90000000", "NaN")}, {"CONTCAR", contcar}}, "610612509"},
      {"VASP image energy (total, 2 atoms)", "python getenergy.py",
       {{"OUTCAR", replaced(outcar, "-10.90000000", "-1.0E+300")}, {"CONTCAR", contcar}}, "610612509"},
      {"SIESTA total judged per atom of siesta.STRUCT_OUT",
       "python getes.py", {{"siesta.out", replaced(siesta, "-12.5", "-3e6")}, {"siesta.STRUCT_OUT", struct_out}},
       "-3000000.0"},
      {"SIESTA total without an atom count", "python getes.py",
       {{"siesta.out", replaced(siesta, "-12.5", "-3e6")}}, "610612509"},
      {"SIESTA -1e300", "python getes.py",
       {{"siesta.out", replaced(siesta, "-12.5", "-1e300")}, {"siesta.STRUCT_OUT", struct_out}}, "610612509"},
      {"CASTEP", "python getes_castep.py",
       {{"castep.castep", replaced(castep, "-4.00000000E+001", "-1.00000000E+300")}, {"CONTCAR", cell}},
       "610612509"},
      {"CP2K", "python cp2k.py", {{"out.cp2k", replaced(cp2k, "-1.000000000000000", "-1.0E+300")}},
       "610612509"},
      {"GULP", "./gulpt.py 8 < gulpopt",
       {{"gulpopt", replaced(fixture("gulp/gulpopt"), "-80.0", "-1e300")}}, "610612509"},
      {"PWscf", "./pwscf.py",
       {{"out.pw", replaced(fixture("pwscf/out.pw"), "-31.50000000", "-1.0E+300")},
        {"input.dat", fixture("pwscf/input.dat")},
        {"pwscf.bak", fixture("pwscf/pwscf.bak")}},
       "610612509"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptDir dir;
    for (const auto& [name, text] : c.files) dir.write(name, text);
    const auto out = relax_testing::lines_of(dir.run(c.command).out);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0], c.expected);
    const bool refused = c.expected == "610612509";
    // a finite value beyond the bound is not physical (GULP's words name the
    // file and line between the two); nan and inf are no finite number
    const std::string err = dir.read(".stderr");
    EXPECT_EQ((err.find(" per atom") != std::string::npos && err.find(" is not physical") != std::string::npos) ||
                  err.find(" is not a finite number") != std::string::npos,
              refused)
        << err;
  }
}
