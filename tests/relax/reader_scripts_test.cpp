// The result-reading helper scripts share one parsing source: every reader
// fails a cut or garbled output the same way, and every written script still
// runs on its own in a directory that holds nothing else.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "relax/scripts_support.h"

namespace embedded {
const std::vector<std::pair<std::string_view, std::string_view>>& scripts();
}

namespace fs = std::filesystem;
using relax_testing::fixture;
using relax_testing::kFailure;
using relax_testing::lines_of;
using relax_testing::replaced;
using relax_testing::ScriptDir;

namespace {

using Files = std::map<std::string, std::string>;

// The text up to and including `through`: a file whose writer stopped there.
std::string cut_after(const std::string& text, const std::string& through) {
  const auto at = text.find(through);
  EXPECT_NE(at, std::string::npos) << through;
  return text.substr(0, at + through.size());
}

// A LAMMPS dump of eight atoms, its first `atoms` atom lines written.
std::string dump8(int atoms) {
  std::string t =
      "ITEM: TIMESTEP\n50\nITEM: NUMBER OF ATOMS\n8\nITEM: BOX BOUNDS xy xz yz pp pp pp\n"
      "0 5.43 0\n0 5.43 0\n0 5.43 0\nITEM: ATOMS id type xs ys zs\n";
  const char* xyz[] = {"0 0 0", "0 0.5 0.5", "0.5 0 0.5", "0.5 0.5 0",
                       "0.25 0.25 0.25", "0.25 0.75 0.75", "0.75 0.25 0.75", "0.75 0.75 0.25"};
  for (int a = 0; a < atoms; ++a) t += std::to_string(a + 1) + " 1 " + xyz[a] + "\n";
  return t;
}

struct Reader {
  std::string command;
  Files files;        // a run that went well
  std::string value;  // what the reader prints for it
};

std::map<std::string, Reader> readers() {
  const std::string lammps_log = replaced(fixture("lammps/log.lammps"), "Enthalpy = -20.0", "Enthalpy = -34.7");
  const Files lammps = {{"log.lammps", lammps_log}, {"relax.lammpstrj", dump8(8)}};
  const Files vasp = {{"OUTCAR", fixture("vasp/OUTCAR")}, {"CONTCAR", fixture("vasp/CONTCAR")}};
  return {
      {"getes.py", {"python getes.py", {{"siesta.out", fixture("codes/siesta.out")}}, "-12.5"}},
      {"getes_castep.py",
       {"python getes_castep.py",
        {{"castep.castep", fixture("codes/castep.castep")}, {"CONTCAR", fixture("codes/CONTCAR.castep")}},
        "-5.0"}},
      {"getes_lammps.py", {"python getes_lammps.py", lammps, "-4.3375"}},
      {"getes_lammps_reax.py", {"python getes_lammps_reax.py", lammps, "-4.3375"}},
      {"cp2k.py",
       {"python cp2k.py",
        {{"out.cp2k", replaced(fixture("codes/out.cp2k"), "-1.000000000000000", "-1.250000000000000")}},
        "-34.014230625"}},
      {"getenth.py", {"python getenth.py", vasp, "-5.1"}},
      {"getenthclu.py", {"python getenthclu.py", vasp, "-5.45"}},
      {"getenergy.py", {"python getenergy.py", vasp, "-10.90000000"}},
      {"gulpt.py", {"./gulpt.py 8 < gulpopt", {{"gulpopt", fixture("gulp/gulpopt")}}, "-10.0"}},
      {"pwscf.py",
       {"./pwscf.py",
        {{"out.pw", fixture("pwscf/out.pw")},
         {"input.dat", fixture("pwscf/input.dat")},
         {"pwscf.bak", fixture("pwscf/pwscf.bak")}},
        "-31.50000000"}},
  };
}

// The first line a reader prints in a directory holding `files`.
std::string first_line(const Reader& r, const Files& files) {
  ScriptDir dir;
  for (const auto& [name, text] : files) dir.write(name, text);
  const auto out = lines_of(dir.run(r.command).out);
  return out.empty() ? "" : out[0];
}

}  // namespace

TEST(ReaderScripts, CutOrGarbledOutputsGiveTheFailureValueInEveryReader) {
  const auto all = readers();
  for (const auto& [name, r] : all) {
    SCOPED_TRACE(name + " on a run that went well");
    EXPECT_EQ(first_line(r, r.files), r.value);
  }
  struct Case {
    const char* what;
    std::vector<std::string> scripts;
    std::string file;
    std::string text;  // the file as the spoiled run left it
  };
  const auto& lammps = all.at("getes_lammps.py").files;
  const auto& vasp = all.at("getenth.py").files;
  const std::string log = lammps.at("log.lammps");
  const std::string outcar = vasp.at("OUTCAR");
  const std::vector<std::string> both_lammps = {"getes_lammps.py", "getes_lammps_reax.py"};
  const std::vector<std::string> every_vasp = {"getenth.py", "getenthclu.py", "getenergy.py"};
  const std::vector<Case> cases = {
      {"dump cut after 3 of 8 atoms", both_lammps, "relax.lammpstrj", dump8(3)},
      {"dump cut inside an atom line", both_lammps, "relax.lammpstrj", cut_after(dump8(8), "8 1 0.75 0.7")},
      {"dump cut inside the box", both_lammps, "relax.lammpstrj", cut_after(dump8(8), "0 5.43 0\n0 5")},
      {"dump box line without the tilt its header announces", both_lammps, "relax.lammpstrj",
       replaced(dump8(8), "0 5.43 0\n", "0 5.43\n")},
      {"dump with a garbled coordinate", both_lammps, "relax.lammpstrj", replaced(dump8(8), "0.25 0.75", "0.2S 0.75")},
      {"dump with a garbled atom type", both_lammps, "relax.lammpstrj", replaced(dump8(8), "5 1 ", "5 l ")},
      {"log cut inside the enthalpy", both_lammps, "log.lammps", cut_after(log, "Enthalpy = -3")},
      {"SIESTA output cut inside the total", {"getes.py"}, "siesta.out",
       cut_after(fixture("codes/siesta.out"), "Total =     -12.")},
      {"SIESTA output with a garbled total", {"getes.py"}, "siesta.out",
       replaced(fixture("codes/siesta.out"), "-12.5", "-12.5.1")},
      {"CASTEP output cut inside the last enthalpy", {"getes_castep.py"}, "castep.castep",
       cut_after(fixture("codes/castep.castep"), "iteration     1 with enthalpy= -4.00000000E+0")},
      {"CASTEP structure cut before its counts", {"getes_castep.py"}, "CONTCAR",
       cut_after(fixture("codes/CONTCAR.castep"), "5.43\n")},
      {"CP2K output cut inside the last energy", {"cp2k.py"}, "out.cp2k",
       cut_after(all.at("cp2k.py").files.at("out.cp2k"), "-1.25")},
      {"VASP output with a garbled energy", every_vasp, "OUTCAR",
       replaced(replaced(outcar, "-10.20000000", "-1O.20000000"), "-10.90000000", "-1O.90000000")},
      {"VASP structure cut before its counts", {"getenth.py", "getenthclu.py"}, "CONTCAR",
       cut_after(fixture("vasp/CONTCAR"), "   Si\n")},
      {"GULP dump cut inside the energy", {"gulpt.py"}, "gulpopt",
       cut_after(fixture("gulp/gulpopt"), "totalenergy          -8")},
      {"GULP dump with a garbled energy", {"gulpt.py"}, "gulpopt",
       replaced(fixture("gulp/gulpopt"), "-80.0", "-8O.0")},
      {"PWscf output cut inside the final coordinates", {"pwscf.py"}, "out.pw",
       cut_after(fixture("pwscf/out.pw"), "O             0.75000")},
      {"PWscf output with a garbled energy", {"pwscf.py"}, "out.pw",
       replaced(fixture("pwscf/out.pw"), "-31.50000000", "-31.5O000000")},
  };
  for (const auto& c : cases) {
    for (const auto& script : c.scripts) {
      SCOPED_TRACE(script + ": " + c.what);
      const Reader& r = all.at(script);
      Files files = r.files;
      files[c.file] = c.text;
      EXPECT_EQ(first_line(r, files), "610612509");
    }
  }
}

// A VASP relaxation stopped at MaxTime (SIGTERM, then SIGKILL) leaves OUTCAR
// cut inside a line: that line is dropped and the steps before it count, as
// the value and force-block checks judge them. The fixture holds two ionic
// steps: enthalpy -9.2 then -10.2, energy without entropy -9.9 then -10.9, for
// two atoms; the second step's force block is small enough, the first's not.
TEST(ReaderScripts, AVaspOutputCutInsideALineKeepsTheStepsBeforeIt) {
  const auto all = readers();
  const std::string outcar = all.at("getenth.py").files.at("OUTCAR");
  struct Case {
    const char* what;
    std::string text;
    std::map<std::string, std::string> printed;  // per reader
  };
  const std::vector<Case> cases = {
      {"cut inside the last enthalpy", cut_after(outcar, "enthalpy is  TOTEN    =      -10.2"),
       {{"getenth.py", "-4.6"}, {"getenthclu.py", "-5.45"}, {"getenergy.py", "-10.90000000"}}},
      {"cut inside the last energy without entropy", cut_after(outcar, "energy  without entropy=      -10.9"),
       {{"getenth.py", "-4.6"}, {"getenthclu.py", "-4.95"}, {"getenergy.py", "-9.90000000"}}},
      {"cut inside the second force block", cut_after(outcar, "-0.012345      0.0"),
       {{"getenth.py", "610612509"}, {"getenthclu.py", "-4.95"}, {"getenergy.py", "-9.90000000"}}},
      {"cut inside a line after the last step", outcar + "  FORCE on cell =-STRESS in cart. co",
       {{"getenth.py", "-5.1"}, {"getenthclu.py", "-5.45"}, {"getenergy.py", "-10.90000000"}}},
  };
  for (const auto& c : cases)
    for (const auto& [script, value] : c.printed) {
      SCOPED_TRACE(script + ": " + c.what);
      const Reader& r = all.at(script);
      Files files = r.files;
      files["OUTCAR"] = c.text;
      EXPECT_EQ(first_line(r, files), value);
    }
}

// A code with a closing mark fails a run whose output never reached it, also
// when the output stops at the end of a line (a kill at a time limit, out of
// memory or on a full disk), and says on standard error which file ended
// early, for the notice that names the member. (LAMMPS has no such mark: its
// rule is tested with LAMMPS's own logs.)
TEST(ReaderScripts, AnOutputThatNeverReachedItsCodesClosingMarkFails) {
  const auto all = readers();
  struct Case {
    std::string script;
    std::string file;
    std::string through;  // the last whole line the run wrote
  };
  const std::vector<Case> cases = {
      {"getes.py", "siesta.out", "Total =     -12.5\n"},
      {"getes_castep.py", "castep.castep", "LBFGS: Final Enthalpy     = -4.00000000E+001 eV\n"},
      {"cp2k.py", "out.cp2k", "*** GEOMETRY OPTIMIZATION COMPLETED ***\n"},
      {"pwscf.py", "out.pw", "End final coordinates\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const Reader& r = all.at(c.script);
    Files files = r.files;
    files[c.file] = cut_after(files.at(c.file), c.through);
    ScriptDir dir;
    for (const auto& [name, text] : files) dir.write(name, text);
    const auto out = lines_of(dir.run(r.command).out);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0], "610612509");
    const std::string err = dir.read(".stderr");
    EXPECT_NE(err.find(c.script + ": " + c.file + " never reached"), std::string::npos) << err;
    EXPECT_NE(err.find("; printing 610612509"), std::string::npos) << err;
    EXPECT_EQ(err.find("Traceback"), std::string::npos) << err;
  }
}

// Jobs copy single scripts into other directories (split mode, the surface
// search's candidate directories), so each written reader carries the part of
// the shared parsing it uses itself: alone in an empty directory it runs and
// fails cleanly.
TEST(ReaderScripts, EachWrittenReaderRunsAloneWithTheSharedParsingInside) {
  std::map<std::string, std::string> written;
  // As the program writes them: its code's file names written in too.
  for (const auto& [name, text] : embedded::scripts()) written.emplace(name, script_text(name).value_or(""));
  for (const auto& [name, text] : written) {
    SCOPED_TRACE(name);
    EXPECT_EQ(text.find("#@parsing"), std::string::npos);
    EXPECT_EQ(text.find("#@memberfiles"), std::string::npos);
  }
  auto alone = readers();
  alone.emplace("read_lammps.py", Reader{"python read_lammps.py", {}, ""});
  for (const auto& [name, r] : alone) {
    SCOPED_TRACE(name);
    testing_support::TempDir dir;
    std::ofstream(dir.path() / name) << written.at(name);
    fs::permissions(dir.path() / name, fs::perms::owner_all, fs::perm_options::add);
    const auto ran = relax_testing::run_in(dir.path(), "python " + name);
    EXPECT_EQ(ran.status, 0) << dir.read(".stderr");
    EXPECT_EQ(dir.read(".stderr"), "");
    if (name != "read_lammps.py") {
      EXPECT_EQ(lines_of(ran.out).at(0), "610612509") << ran.out;
    }
  }
}
