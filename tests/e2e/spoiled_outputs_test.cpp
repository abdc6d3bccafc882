// One judge of a member's run, held on every road: whatever a member's run
// left spoiled, at any of the names the program declares for its code and
// road, that member alone fails, named, and the run goes on (SpoiledOutput,
// a run per dozen cases of a code and road, each case in a member); lines
// after a whole structure move no other member's record (ExtraLines); and the
// related cases of GULP's shells, a stop when every member fails, split
// mode's collect, the structure a code is handed and LAMMPS's unsorted dumps.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/spoiled_codes.h"
#include "relax/memberfiles.h"
#include "relax/pytools.h"
#include "split/split.h"
#include "support/fifo_release.h"
#include "support/other_user.h"
#include "support/result_text.h"
#include "support/run_program.h"
#include "support/stand_in.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;
using testing_support::lines_of;
using testing_support::numbers_after;
using testing_support::stand_in;
using testing_support::with_i;
using testing_support::OtherUser;
using testing_support::run_command;
using testing_support::sh_quote;
using testing_support::TempDir;

namespace {

using testing_support::kFakes;
const std::string kPython = "/usr/bin/python3 ";
using spoiled_codes::kSpoil;
// How a path begins a quoted word of a command (sh_quote of the path and more,
// without the closing quote): the stand-ins' folder is found and moved thus.
std::string quoted_start(const std::string& path) {
  std::string q = sh_quote(path);
  q.pop_back();
  return q;
}
using spoiled_codes::kSeed;
enum class Road { serial, parallel, split };
const char* road_name(Road r) { return r == Road::serial ? "Serial" : r == Road::parallel ? "Parallel" : "Split"; }

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += " " + x;
  return s;
}

using spoiled_codes::Code;

const char* const kMgO =
    "SystemName = MgO\nNumberOfSpecies = 2\nNameOfAtoms = Mg O\nNumberOfAtoms = 2 2\nNumberOfFormula = 1 1\n"
    "Volume = 70.0\n@DistanceOfIon\n1.6 1.6\n1.6 1.6\nPopSize = 3\nMaxStep = 1\nNumberOfLbest = 2\n"
    "Kgrid = 0.12 0.06\n";
const char* const kSi =
    "SystemName = Si\nNumberOfSpecies = 1\nNameOfAtoms = Si\nNumberOfAtoms = 4\nNumberOfFormula = 1 1\n"
    "Volume = 80.0\n@DistanceOfIon\n2.0\nPopSize = 3\nMaxStep = 1\nNumberOfLbest = 2\n";

// A short relaxation of atoms and cell with the Stillinger-Weber potential
// that prints the enthalpy line the LAMMPS reader takes: every random member
// ends at a pressure the reader takes for a relaxed cell's.
const char* const kLammpsIn =
    "units metal\natom_style atomic\nboundary p p p\nbox tilt large\nread_data data.lammps\nmass 1 28.0855\n"
    "pair_style sw\npair_coeff * * /usr/share/lammps/potentials/Si.sw Si\nthermo_style custom step pe press vol\n"
    "fix 1 all box/relax iso 0.0 vmax 0.01\nmin_style cg\nminimize 1.0e-8 1.0e-6 1000 10000\n"
    "write_dump all custom relax.lammpstrj id type xs ys zs modify sort id\n"
    "variable h equal pe\nvariable p equal press\nprint \"Enthalpy = ${h}\"\nprint \"Pressure = ${p}\"\n";

const char* const kHsd =
    "Geometry = GenFormat {\n  <<< \"dftb.gen\"\n}\nDriver = ConjugateGradient {\n  LatticeOpt = No\n}\n"
    "Hamiltonian = DFTB {\n  SCC = No\n}\nOptions { WriteDetailedOut = Yes }\n";

// The text of `s` with every match of `re` replaced.
std::string regex_replaced(const std::string& s, const char* re, const char* by) {
  return std::regex_replace(s, std::regex(re), by);
}

std::string in_j(const std::string& run) { return "(cd j && " + run + ")\n"; }

using Files = std::vector<std::pair<std::string, std::string>>;

Files vasp_files(int stages) {
  Files f = {{"POTCAR", "potcar\n"}};
  for (int k = 1; k <= stages; ++k) f.push_back({"INCAR_" + std::to_string(k), "SYSTEM = stage" + std::to_string(k) + "\n"});
  return f;
}
Files siesta_files(int stages) {
  Files f;
  for (int k = 1; k <= stages; ++k)
    f.push_back({"sinput_" + std::to_string(k), "SystemLabel siesta\nMD.TypeOfRun CG\n# stage" + std::to_string(k) + "\n"});
  return f;
}
Files gulp_files(int stages) {
  Files f;
  for (int k = 1; k <= stages; ++k)
    f.push_back({"ginput_" + std::to_string(k), "# stage" + std::to_string(k) + ": the stand-in takes the structure alone\n"});
  return f;
}
// The header of the MgO template's four atoms: a member of another count is
// handed its own nat, or the stand-in (as pw.x) reads only four of its rows.
const char* const kPwInput =
    "&CONTROL\n  calculation = 'vc-relax'\n/\n&SYSTEM\n  ibrav = 0, nat = 4, ntyp = 2\n/\n&ELECTRONS\n/\n&IONS\n/\n"
    "&CELL\n/\n"
    "ATOMIC_SPECIES\nMg 24.305 Mg.UPF\nO 15.999 O.UPF\n";
Files pwscf_files(int stages) {
  Files f;
  for (int k = 1; k <= stages; ++k)
    f.push_back({"pw_input_" + std::to_string(k),
                 regex_replaced(kPwInput, "vc-relax'", ("vc-relax'\n  title = 'stage" + std::to_string(k) + "'").c_str())});
  return f;
}
Files castep_files(int stages) {
  Files f;
  for (int k = 1; k <= stages; ++k) {
    f.push_back({"cinput_" + std::to_string(k), "kpoints_mp_spacing 0.07\n"});
    f.push_back({"castep.param_" + std::to_string(k), "task : geometryoptimization\n# stage" + std::to_string(k) + "\n"});
  }
  return f;
}
// A later stage goes on from the checkpoint stage 1 wrote (Geom=Check).
Files gaussian_files(int stages) {
  Files f = {{"gsinput_1", "%chk=veltris.chk\n# opt b3lyp\n\nspoiled\n\n0 1\n"}};
  for (int k = 2; k <= stages; ++k)
    f.push_back({"gsinput_" + std::to_string(k),
                 "%chk=veltris.chk\n# opt b3lyp geom=check\n\nstage" + std::to_string(k) + "\n\n0 1\n"});
  return f;
}
Files dftb_files(int stages) {
  Files f;
  for (int k = 1; k <= stages; ++k) {
    // The stage's name goes after the Geometry block, which the program keeps.
    std::string text = kHsd;
    text.insert(text.find("}\n") + 2, "# stage" + std::to_string(k) + "\n");
    f.push_back({"dftb_in_" + std::to_string(k) + ".hsd", text});
  }
  return f;
}
Files lammps_files(int) { return {{"lammps.in", kLammpsIn}}; }
// Lennard-Jones argon for CP2K's FIST: a run takes a fraction of a second.
Files cp2k_files(int stages) {
  std::ifstream in(std::string(VELTRIS_SOURCE_DIR) + "/tests/fixtures/relax/cp2k/lj_ar.inp");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Files f;
  // The stage's name goes after &FORCE_EVAL's line, where the program's input begins.
  for (int k = 1; k <= stages; ++k) {
    std::string named = text;
    named.insert(named.find('\n') + 1, "  # stage" + std::to_string(k) + "\n");
    f.push_back({"cp2k.inp_" + std::to_string(k), named});
  }
  return f;
}
const char* const kAr3 =
    "SystemName = Ar3\nNumberOfSpecies = 1\nNameOfAtoms = Ar\nNumberOfAtoms = 3\nNumberOfFormula = 1 1\n"
    "Volume = 60\n@DistanceOfIon\n3.0\nCluster = T\nVacancy = 20 20 20\nPopSize = 3\nMaxStep = 1\n"
    "NumberOfLbest = 2\n";
const char* const kCp2k = "OMP_NUM_THREADS=1 cp2k -i cp2k.inp -o out.cp2k";

// The lines of a run's output that are NOTICEs about a member.
std::vector<std::string> member_notices(const std::string& out) {
  std::vector<std::string> v;
  for (const auto& l : lines_of(out))
    if (l.find("NOTICE") != std::string::npos && l.find("member") != std::string::npos) v.push_back(l);
  return v;
}

}  // namespace

const std::string spoiled_codes::kSpoil = stand_in("spoil_output.py") + " ";

const std::vector<Code>& spoiled_codes::codes() {
  static const std::vector<Code> all = {
      {"VASP", 1, stand_in("fake_vasp.py"), true, true, kMgO, vasp_files, "INCAR",
       "cp POSCAR_$i j/POSCAR; cp INCAR j/\n" + in_j(stand_in("fake_vasp.py")) +
           "cp j/OUTCAR OUTCAR_$i; cp j/CONTCAR CONTCAR_$i\n",
       ""},
      {"SIESTA", 2, stand_in("fake_siesta.py"), false, true, kMgO, siesta_files, "siesta.fdf",
       "cp siesta.STRUCT_IN_$i j/siesta.STRUCT_IN; cp sinput j/siesta.fdf\n" + in_j(stand_in("fake_siesta.py")) +
           "cp j/siesta.STRUCT_OUT siesta.STRUCT_OUT_$i; cp j/siesta.out siesta.out_$i\n",
       ""},
      {"GULP", 3, stand_in("fake_gulp.py"), false, true, kMgO, gulp_files, "gulpinput",
       "cp gulpinput_$i j/gulpinput\n" + in_j(stand_in("fake_gulp.py")) + "cp j/gulpopt gulpopt_$i\n", ""},
      {"PWscf", 4, stand_in("fake_pwscf.py"), true, true, kMgO, pwscf_files, "pw_input",
       "cp pwscf.in_$i j/pw_input\n" + in_j(stand_in("fake_pwscf.py")) + "cp j/out.pw out.pw_$i\n",
       ""},
      {"CASTEP", 5, stand_in("fake_castep.py"), false, true, kMgO, castep_files, "castep.param",
       "cp castep.cell_$i j/castep.cell; cp cparam j/castep.param\n" + in_j(stand_in("fake_castep.py")) +
           "cp j/castep.castep castep.castep_$i; cp j/castep-out.cell castep-out.cell_$i\n",
       ""},
      // Real CP2K on a cluster, whose trajectory is Cartesian: no bound to judge.
      {"CP2K", 6, kCp2k, false, false, kAr3, cp2k_files, "cp2k.inp",
       "cp cp2k.input_$i j/cp2k.inp\n" + in_j(kCp2k) +
           "cp j/out.cp2k out.cp2k_$i; cp j/cp2k-pos-1.xyz cp2k-pos-1.xyz_$i\n",
       ""},
      // A molecule in Cartesian coordinates, boxed by the program: no bound to judge.
      {"Gaussian", 7, stand_in("fake_gaussian.py"), false, false, kMgO, gaussian_files, nullptr,
       "cp Ginput_$i j/gsinput\n" + in_j(stand_in("fake_gaussian.py")) + "cp j/gsoutput gsoutput_$i\n",
       "Cluster = T\n"},
      {"DFTB", 8, stand_in("fake_dftb.py"), true, true, kMgO, dftb_files, "dftb_in.hsd",
       "cp dftb.gen-$i j/dftb.gen; cp dftb_in.hsd-$i j/dftb_in.hsd\n" + in_j(stand_in("fake_dftb.py")) +
           "cp j/detailed.out detailed.out-$i; cp j/geom.out.gen geom.out.gen-$i\n",
       ""},
      // Real LAMMPS; split mode does not run it.
      {"LAMMPS", 9, "lmp -in lammps.in -screen none", false, true, kSi, lammps_files, nullptr, "", ""},
  };
  return all;
}

// The user's files of split mode that the jobs above take.
Files spoiled_codes::split_files(const Code& c) {
  if (c.icode == 1) return {{"INCAR", "SYSTEM = split\n"}};
  if (c.icode == 2) return {{"sinput", "SystemLabel siesta\nMD.TypeOfRun CG\n"}};
  if (c.icode == 4) return pwscf_files(1);
  if (c.icode == 5) return {{"cparam", "task : geometryoptimization\n"}};
  if (c.icode == 6) return cp2k_files(1);
  if (c.icode == 7) return gaussian_files(1);
  if (c.icode == 8) return {{"dftb_in.hsd", kHsd}};
  return {};
}

std::string spoiled_codes::plan_file(const relax::MemberFiles& f, const std::string& name, const std::string& there) {
  const auto among = [&name](const std::vector<const char*>& v) {
    return std::any_of(v.begin(), v.end(), [&name](const char* n) { return name == n; });
  };
  std::string roles;
  const auto add = [&roles](bool is, const char* role) {
    if (is) roles += (roles.empty() ? "" : ",") + std::string(role);
  };
  add(f.energy && name == f.energy, "energy");
  add(f.structure && name == f.structure, "structure");
  add(among(f.outputs), "output");
  add(among(f.inputs) || (f.job_input && name == f.job_input), "input");
  add(among(f.converted), "converted");
  add(among(f.scripts), "script");
  EXPECT_FALSE(roles.empty()) << name << " is no member file the program declares";
  return roles + "=" + there;
}

testing_support::RunResult spoiled_codes::run_seeded(const TempDir& dir, const OtherUser* other, unsigned seed) {
  std::string program = testing_support::veltris_word();
  if (other) {
    other->hand_over(dir.path());
    // Open MPI (under lmp) keeps its session files where nobody may write them too.
    program = "OMPI_MCA_orte_tmpdir_base=" + sh_quote(dir.path()) + " " + OtherUser::as_user(sh_quote(other->exe()));
  }
  return run_command("cd " + sh_quote(dir.path()) + " && " + testing_support::seed_setting(seed) +
                     " PATH=/usr/bin:/bin:\"$PATH\" " + program + " 2>&1");
}

std::map<int, std::vector<std::string>> spoiled_codes::notices_by_member(const std::string& out) {
  std::map<int, std::vector<std::string>> by;
  const std::regex head(R"(^ NOTICE: generation 1, member (\d+): )");
  for (const auto& l : member_notices(out)) {
    std::smatch m;
    by[std::regex_search(l, m, head) ? std::stoi(m[1]) : 0].push_back(l);
  }
  return by;
}

namespace {

using spoiled_codes::codes;
using spoiled_codes::split_files;

// The names of a code's member files on a road, as the program declares them.
relax::MemberRoad member_road(Road r) {
  return r == Road::serial ? relax::MemberRoad::serial
         : r == Road::parallel ? relax::MemberRoad::parallel
                               : relax::MemberRoad::split;
}
const relax::MemberFiles* declared(const Code& c, Road r) { return relax::member_files(c.icode, member_road(r)); }

// The outputs of a run on a road, the relaxed structure's file first.
std::vector<std::string> structure_first(const Code& c, Road r) {
  const auto* f = declared(c, r);
  if (!f) return {};
  auto read = relax::read_outputs(*f);
  std::stable_partition(read.begin(), read.end(), [f](const char* n) { return std::string_view(n) == f->structure; });
  return std::vector<std::string>(read.begin(), read.end());
}

using spoiled_codes::plan_file;

// Split mode's name of member m's file that the collect reads under `working`
// (OUTCAR_2 for OUTCAR); `working` itself where the collect copies in none.
std::string member_file(const Code& c, const std::string& working, int m) {
  for (const auto& [name, file] : relax::job_files(c.icode, m).named)
    if (name == working) return file;
  return working;
}

// What a spoil is aimed at among a member's declared files.
enum class Target {
  each_output,   // every output in turn
  all_outputs,   // every output at once
  structure,     // the output that holds the relaxed structure
  energy,        // the output the energy is read from (the same file where there is one)
  each_written,  // every name the program writes itself (inputs and conversions)
  each_script,   // every helper script the program runs for the member
};

struct Spoil {
  const char* kind;   // spoil_output.py's name of it
  const char* label;  // the case's name in a failure
  Target target;
  std::vector<std::string> phrases;  // what the NOTICE says of it (one of these)
};

// What a reader says of a file that holds another file's text: what it lacks.
const std::vector<std::string> kOtherText = {"holds no", "has no", "never reached", "does not read", "no readable"};
const std::vector<std::string> kCut = {"stopped while writing", "did not finish"};

const std::vector<Spoil>& spoils() {
  static const std::vector<Spoil> all = {
      {"missing", "AllMissing", Target::all_outputs, {"missing"}},
      {"one-missing", "Missing", Target::each_output, {"missing"}},
      {"empty", "Empty", Target::each_output, {"empty"}},
      // A structure file cut inside its last atom row, any other output (a
      // log) cut to half its bytes, as a job killed at a batch limit leaves it.
      {"cut", "CutInItsLastAtomRow", Target::structure, kCut},
      {"cut-half", "CutInHalf", Target::energy, kCut},
      {"dir-empty", "EmptyDirectory", Target::each_output, {"Is a directory"}},
      {"dir-file", "DirectoryHoldingAFile", Target::each_output, {"Is a directory"}},
      {"fifo", "Fifo", Target::each_output, {"FIFO"}},
      {"unreadable", "Unreadable", Target::each_output, {"Permission denied"}},
      {"other-text", "HoldsAnotherFilesText", Target::each_output, kOtherText},
      // A directory that may not be removed whole: moved aside, said so.
      {"dir-locked", "LockedDirectory", Target::structure, {"Is a directory"}},
      // What a run leaves at a name the program writes itself.
      {"dir-file", "LeftADirectory", Target::each_written, {"it is a directory"}},
      {"fifo", "LeftAFifo", Target::each_written, {"FIFO"}},
      // What a run leaves at a helper script's name: a FIFO would hold the
      // interpreter forever, a directory would fail every later member, a
      // link would run another file as the script (one that prints an energy).
      {"dir-file", "LeftADirectoryAtAScript", Target::each_script, {"it is a directory"}},
      {"fifo", "LeftAFifoAtAScript", Target::each_script, {"FIFO"}},
      {"link-elsewhere", "LeftALinkAtAScript", Target::each_script, {"it is a link to"}},
      // A script whose text the run changed (emptied, cut, overwritten) is
      // never run: it would print nothing, or fail every later member.
      {"empty", "EmptiedAScript", Target::each_script, {"changed the text of the helper script"}},
      {"cut-half", "CutAScriptInHalf", Target::each_script, {"changed the text of the helper script"}},
      {"other-text", "OverwroteAScript", Target::each_script, {"changed the text of the helper script"}},
      {"collapse", "CollapsedCell", Target::structure, {"k-point divisions"}},
      // The same cell as "collapse" gives, written with a scale line: the
      // cell is judged as scaled (k-points on the parallel road, the bounds
      // of a structure on the others).
      {"collapse-scale", "CollapsedByItsScaleLine", Target::structure, {"k-point divisions", "not physical"}},
      {"out-of-bounds", "CoordinateOutOfBounds", Target::structure, {"not physical"}},
      {"fewer-atoms", "OneAtomFewer", Target::structure, {"where the member has"}},
      {"stress-unconverged", "StressNotConverged", Target::energy, {"105.31 kB"}},
      {"no-stress-line", "NoStressLine", Target::energy, {"\"external pressure\""}},
      // A LAMMPS dump whose rows cannot be told apart: no atom ids and types.
      {"no-id-type", "DumpWithoutIdAndType", Target::structure, {"no id and type columns"}},
      // What a row says: a number no code prints as a finite one (in the last
      // atom row, or on the energy line the reader takes), a remark among the
      // atom rows, species swapped between two rows or foreign to the member.
      {"nan", "NanInAnAtomRow", Target::structure, {"\"nan\" is not a finite number", "'nan', which is no finite number"}},
      {"huge", "OverflowInAnAtomRow", Target::structure,
       {"\"1e999\" is not a finite number", "'1e999', which is no finite number"}},
      {"stars", "StarsInAnAtomRow", Target::structure,
       {"\"*******\" is not a finite number", "'*******', which does not read as a number"}},
      {"fortran-exponent", "FortranExponentInAnAtomRow", Target::structure,
       {"\"0.1000+100\" is not a finite number", "'0.1000+100', which does not read as a number"}},
      {"row-remark", "ARemarkAmongTheAtomRows", Target::structure, {"is no atom row", "is not a finite number"}},
      {"swapped-species", "SpeciesSwapped", Target::structure, {"where the member"}},
      {"foreign-species", "AForeignSpecies", Target::structure,
       {"where the member", "which is no species", "where data.lammps has type"}},
      {"energy-nan", "NanEnergy", Target::energy, {"\"nan\" is not a finite number"}},
      {"energy-huge", "OverflowEnergy", Target::energy, {"\"1e999\" is not a finite number"}},
      {"energy-stars", "StarsForTheEnergy", Target::energy, {"\"*******\" is not a finite number"}},
      {"energy-fortran-exponent", "FortranExponentEnergy", Target::energy, {"\"0.1000+100\" is not a finite number"}},
      // Another member's atoms in GULP's dump: one verdict in every record.
      {"other-species", "AnotherComposition", Target::structure, {"counts the atoms '3 1' where the member has '2 2'"}},
  };
  return all;
}

// Root reads a file whatever its mode and removes a folder whatever its
// mode: such a case runs as the user nobody (setpriv), or is left out where
// setpriv is missing.
// Asked while the cases are listed, in every process of the suite: looked up
// once, on PATH, without starting a shell.
bool can_run_as_bound_user() {
  static const bool can = [] {
    if (!OtherUser::needed()) return true;
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    for (std::string d; std::getline(dirs, d, ':');)
      if (!d.empty() && ::access((d + "/setpriv").c_str(), X_OK) == 0) return true;
    return false;
  }();
  return can;
}
bool needs_bound_user(const std::string& kind) { return kind == "unreadable" || kind == "dir-locked"; }

// The one rule of which spoil can happen to what a code's run leaves on a
// road.
bool applies(const Code& c, Road road, const Spoil& s) {
  const std::string kind = s.kind;
  const auto* f = declared(c, road);
  const bool one_output = relax::read_outputs(*f).size() < 2;
  // A split job runs between two starts of the program, and each start
  // writes the helper scripts anew: what a job leaves at one is met there.
  if (s.target == Target::each_script && road != Road::serial) return false;
  if (road == Road::split) {
    // A split job that has not left its outputs yet is waited for, not failed.
    if (kind == "missing" || kind == "one-missing" || kind == "collapse") return false;
    // A split job's file that is there but cannot be read stops the collect,
    // framed, before anything changes: the collect removes the member files it
    // has read, and one recorded failed would take with it the output the
    // user still has to look at (SplitRestart.AMemberFileThatCannotBeRead...).
    if (kind == "dir-empty" || kind == "dir-file" || kind == "fifo" || kind == "unreadable" || kind == "dir-locked")
      return false;
  }
  if (needs_bound_user(kind) && !can_run_as_bound_user()) return false;
  // One output: every output missing says it.
  if (kind == "one-missing" && one_output) return false;
  // A file that holds both the structure and the energy is cut in its rows.
  if (kind == "cut-half" && one_output) return false;
  // Only the job directories of the parallel road take VASP's k-points from
  // Kgrid (a direct VASP run makes none); SIESTA and CASTEP take theirs from
  // the templates.
  if (kind == "collapse" && (!c.kgrid || (c.icode == 1 && road != Road::parallel))) return false;
  if (kind == "out-of-bounds" && !c.fractional) return false;
  // One species (argon, silicon): nothing to swap.
  if (kind == "swapped-species" && (c.icode == 6 || c.icode == 9)) return false;
  if ((kind == "stress-unconverged" || kind == "no-stress-line" || kind == "collapse-scale") && c.icode != 1)
    return false;
  if (kind == "no-id-type" && c.icode != 9) return false;
  // GULP's dump with another composition (its rows' species moved).
  if (kind == "other-species" && c.icode != 3) return false;
  // GULP's reader passes over a "#" remark (GULP's own comment), and its
  // energy line has rows of its own (GulpStructures, Files.GulpBlocks...):
  // the other kinds hold it.
  if (c.icode == 3 && (kind == "row-remark" || kind.starts_with("energy-"))) return false;
  return true;
}

// One member's spoil: a kind at a file.
struct Case {
  std::string label;               // names the case in a failure: "CONTCAR Fifo"
  const Spoil* spoil;
  std::vector<std::string> files;  // spoil_output.py's FILEs, the spoiled one first (declared names)
  std::vector<std::string> named;  // what its NOTICE names (declared names)
  bool written = false;            // at a name the program writes itself
};

// Every case of a code on a road, from the program's declaration of its
// member files: each output, each name it writes, each kind that applies.
std::vector<Case> cases_of(const Code& c, Road road) {
  std::vector<Case> cases;
  const auto* f = declared(c, road);
  if (!f) return cases;
  const auto outputs = structure_first(c, road);
  const std::string structure = f->structure, energy = f->energy;
  for (const auto& s : spoils()) {
    std::vector<std::string> at;
    switch (s.target) {
      case Target::each_output: at = outputs; break;
      case Target::all_outputs: at = {structure}; break;
      case Target::structure: at = {structure}; break;
      case Target::energy: at = {energy}; break;
      case Target::each_written: at = relax::written_names(*f); break;
      case Target::each_script: at.assign(f->scripts.begin(), f->scripts.end()); break;
    }
    if (!applies(c, road, s)) continue;
    for (const auto& name : at) {
      Case k{name + " " + s.label, &s, {name}, {name},
             s.target == Target::each_written || s.target == Target::each_script};
      if (!k.written)
        for (const auto& o : outputs)
          if (o != name) k.files.push_back(o);
      if (s.target == Target::all_outputs) k.named = outputs;
      cases.push_back(std::move(k));
    }
  }
  return cases;
}

// A code's cases on a road are shared among runs of at most this many cases
// each, so that the runs of a long table go side by side and none runs for
// minutes.
constexpr size_t kCasesPerRun = 12;

struct Batch {
  Road road;
  size_t code;
  size_t part;   // which of the code's runs on the road, from 0
  size_t parts;  // how many runs share its cases
};

void PrintTo(const Batch& b, std::ostream* os) {
  *os << road_name(b.road) << " " << codes()[b.code].name << " part " << b.part + 1 << " of " << b.parts;
}

// The cases of a batch's run: its share of its code's cases on its road, in
// their order, the shares as near equal in size as they can be.
std::vector<Case> cases_of(const Batch& b) {
  const auto all = cases_of(codes()[b.code], b.road);
  const size_t from = all.size() * b.part / b.parts, to = all.size() * (b.part + 1) / b.parts;
  return {all.begin() + static_cast<std::ptrdiff_t>(from), all.begin() + static_cast<std::ptrdiff_t>(to)};
}

// The runs of every code on every road it takes.
std::vector<Batch> batches() {
  std::vector<Batch> all;
  for (Road road : {Road::serial, Road::parallel, Road::split})
    for (size_t c = 0; c < codes().size(); ++c) {
      if (!declared(codes()[c], road)) continue;
      const size_t n = cases_of(codes()[c], road).size();
      const size_t parts = (n + kCasesPerRun - 1) / kCasesPerRun;
      for (size_t part = 0; part < parts; ++part) all.push_back({road, c, part, parts});
    }
  return all;
}

// What a case leaves at a name that is no file, or at a helper script's name:
// the next member's run meets it.
bool leaves_something(const Spoil& s) {
  const std::string kind = s.kind;
  return kind.starts_with("dir-") || kind == "fifo" || kind == "unreadable" || kind == "link-elsewhere" ||
         s.target == Target::each_script;
}

// The members of a batch's run, each the index of its case or -1 for a clean
// one: a clean member first, one after every case that leaves something at a
// name, and one last. Every member after a case meets what it left: a case's
// member fails with its own NOTICE, a clean one records its own energy.
std::vector<int> members_of(const std::vector<Case>& cases) {
  std::vector<int> m = {-1};
  for (size_t j = 0; j < cases.size(); ++j) {
    m.push_back(static_cast<int>(j));
    if (leaves_something(*cases[j].spoil)) m.push_back(-1);
  }
  if (m.back() != -1) m.push_back(-1);
  return m;
}

// Lines whose first word is the failure value (the first lines of failed blocks).
int failed_lines(const std::string& text) {
  int n = 0;
  for (const auto& l : lines_of(text)) {
    std::istringstream in(l);
    double x = 0.0;
    n += (in >> x) && x == 610612509.0;
  }
  return n;
}

// Whether `line` names the file `name`, with or without a directory before
// it (caldir1/CONTCAR), and not as part of another name (CONTCAR_PSO).
bool names_file(const std::string& line, const std::string& name) {
  const std::string quoted = std::regex_replace(name, std::regex(R"([.^$|()\[\]{}*+?\\-])"), R"(\$&)");
  return std::regex_search(line, std::regex("(^|[\\s'\"(`/])" + quoted + "($|[\\s'\":;,)`])"));
}

using spoiled_codes::run_seeded;

// Runs the split jobs of dir (jobs.sh).
testing_support::RunResult run_jobs(const TempDir& dir) {
  return run_command("cd " + sh_quote(dir.path()) + " && PATH=/usr/bin:/bin sh jobs.sh 2>&1");
}

// The input lines that run go.sh as each member's Command on `road`: on the
// parallel road from one job directory, caldir1, so that the members run one
// after another there and what one left meets the next.
std::string go_command(Road road, const TempDir& dir) {
  if (road != Road::parallel) return "Command = sh go.sh\n";
  dir.write("machinefile", "n1\n");
  return "Parallel = T\nNumberOfParallel = 1\nCommand = sh ../go.sh\n";
}

using spoiled_codes::notices_by_member;

class SpoiledOutput : public testing::TestWithParam<Batch> {
 protected:
  // Runs generation 1 of the batch in dir, each case spoiling its member:
  // the split road's jobs run between the two starts.
  testing_support::RunResult run_batch(TempDir& dir, const std::vector<Case>& cases, const OtherUser* as) {
    const Batch b = GetParam();
    const Code& c = codes()[b.code];
    const auto members = members_of(cases);
    const int pop = static_cast<int>(members.size());
    const bool collapse = std::any_of(cases.begin(), cases.end(),
                                      [](const Case& k) { return k.spoil->kind == std::string("collapse"); });
    // A collapsed cell is met by the next stage.
    const int stages = collapse ? 2 : 1;
    const std::string fakes = as ? as->copy(kFakes, "fakes").string() : kFakes;
    // The stand-ins stand in the commands as quoted words: found and moved so.
    const auto local = [&fakes](std::string text) {
      const std::string from = quoted_start(kFakes), to = quoted_start(fakes);
      for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
      return text;
    };
    std::string text = regex_replaced(c.input, "PopSize = 3", ("PopSize = " + std::to_string(pop)).c_str()) +
                       "ICode = " + std::to_string(c.icode) + "\nNumberOfLocalOptim = " + std::to_string(stages) + "\n";
    // The plan: member, stage, kind, files (split: the member's own names).
    std::string plan;
    std::vector<std::string> fifos;
    for (int m = 1; m <= pop; ++m) {
      if (members[m - 1] < 0) continue;
      const Case& k = cases[members[m - 1]];
      const std::string kind = k.spoil->kind;
      const int at = kind.starts_with("collapse") ? 1 : stages;
      plan += std::to_string(m) + " " + std::to_string(at) + " " + std::to_string(c.icode) + " " + kind;
      for (const auto& name : k.files)
        plan += " " + plan_file(*declared(c, b.road), name, b.road == Road::split ? member_file(c, name, m) : name);
      plan += "\n";
      const std::string where = b.road == Road::parallel ? "caldir1/" : "";
      if (kind == "fifo")
        fifos.push_back((dir.path() / (where + (b.road == Road::split ? member_file(c, k.files[0], m) : k.files[0])))
                            .string());
    }
    dir.write("plan", plan);
    const std::string spoil = local(kSpoil);
    if (b.road == Road::split) {
      text += "Split = T\nCommand = true\n" + c.split_extra;
      dir.write("input.dat", text);
      for (const auto& [name, content] : split_files(c)) dir.write(name, content);
      const auto first = run_seeded(dir, as);
      EXPECT_EQ(first.status, 0) << first.out;
      std::string jobs;
      for (int m = 1; m <= pop; ++m)
        jobs += "rm -rf j; mkdir j\n" + with_i(c.split_job, m) + spoil + "--plan plan --member " + std::to_string(m) + "\n";
      dir.write("jobs.sh", jobs + "rm -rf j\n");
      const auto ran = run_jobs(dir);
      EXPECT_EQ(ran.status, 0) << ran.out;
    } else {
      for (const auto& [name, content] : c.files(stages)) dir.write(name, content);
      // The plan is read from the job directory on the parallel road.
      const std::string at_plan = b.road == Road::parallel ? "../plan" : "plan";
      dir.write("go.sh", local(c.run) + "; " + spoil + "--plan " + at_plan +
                             (stages > 1 ? std::string(" --stage-in ") + c.stage_in : "") + "\n");
      text += go_command(b.road, dir);
      dir.write("input.dat", text);
    }
    // A FIFO that is waited on after all is opened from here after a while,
    // so that such a run ends and fails its case instead of hanging.
    const testing_support::FifoRelease release(fifos);
    return run_seeded(dir, as);
  }
};

// Whatever a member's run left spoiled (outputs missing, empty, cut, a
// directory or a FIFO in a file's place, unreadable, a cell no k-point grid
// fits, a coordinate no code prints, other atoms, another file's text, a
// LAMMPS dump without atom ids and types; VASP's stress missing or not
// converged; a row that says what no code prints: nan, 1e999, stars or an
// exponent that pushed out its letter for a number of the last atom row or of the energy line, a remark
// among the atom rows, species swapped or foreign to the member; a directory
// or a FIFO at a name the program writes itself; a directory, a FIFO or a
// link at one of the helper scripts it runs, after which its own script is
// back), that member alone fails, and no run waits on a FIFO.
// The runs of a code and road, a dozen cases each, spoil every case there,
// each in a member of its own (tests/fakes/spoil_output.py --plan), with a clean member first, last
// and after each case that leaves something at a name; the cases come from
// the program's declaration of the member files (relax/memberfiles.h), so
// that a name added there is spoiled here. The run ends with status 0; each
// spoiled member is 610612509 in struct.dat, pso_opt_1 and pso_sor_1 (and,
// with Parallel = T, in its job directory's own record caldir1/opt) and named
// by exactly one NOTICE of its own, with the file and the reason; every clean
// member records a real energy and no NOTICE; what was left at a name is
// cleared, or, where it may not be
// removed (a folder of mode 0555 in it, the run as a user whom only root
// outranks), moved aside under a name that says so.
TEST_P(SpoiledOutput, EachSpoiledMemberAloneFailsNamedAndTheOthersRunOn) {
  const Batch b = GetParam();
  const Code& c = codes()[b.code];
  if (c.icode == 9) {
    ASSERT_EQ(std::system("command -v lmp >/dev/null"), 0) << "LAMMPS (lmp) is not installed";
  }
  if (c.icode == 6) {
    ASSERT_EQ(std::system("command -v cp2k >/dev/null"), 0) << "cp2k is not installed";
  }
  const auto cases = cases_of(b);
  ASSERT_FALSE(cases.empty());
  const auto members = members_of(cases);
  const size_t pop = members.size();

  // A case whose file root could read or remove runs as nobody: the whole
  // run goes so, in a place made for that user with copies of the stand-ins.
  std::optional<OtherUser> other;
  if (OtherUser::needed() &&
      std::any_of(cases.begin(), cases.end(), [](const Case& k) { return needs_bound_user(k.spoil->kind); }))
    other.emplace();
  TempDir dir(other ? other->place() : fs::temp_directory_path());
  const auto r = run_batch(dir, cases, other ? &*other : nullptr);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;

  const auto notices = notices_by_member(r.out);
  const auto got = numbers_after(dir.read("results/struct.dat"), "Energy=");
  ASSERT_EQ(got.size(), pop) << dir.read("results/struct.dat");
  EXPECT_EQ(notices.count(0), 0u) << "a NOTICE of no member of generation 1: " << notices.at(0)[0];
  const std::string where = b.road == Road::parallel ? "caldir1/" : "";
  // Every member recorded failed, whatever the case, is named by a NOTICE:
  // the failure value is never an energy that was read.
  for (size_t n = 1; n <= pop; ++n) {
    if (got[n - 1] == 610612509.0) {
      EXPECT_TRUE(notices.count(static_cast<int>(n))) << "member " << n << " failed without a NOTICE:\n" << r.out;
    }
  }
  for (size_t n = 1; n <= pop; ++n) {
    const int m = static_cast<int>(n);
    const auto said = notices.count(m) ? notices.at(m) : std::vector<std::string>{};
    if (members[n - 1] < 0) {
      // A clean member, after the case before it.
      const std::string after = n == 1 ? std::string("the first member") : "after " + cases[members[n - 2]].label;
      EXPECT_TRUE(said.empty()) << "clean member " << m << ", " << after << ": " << said[0];
      EXPECT_LT(std::abs(got[n - 1]), 1e5) << "clean member " << m << ", " << after << ", records a real energy";
      continue;
    }
    const Case& k = cases[members[n - 1]];
    SCOPED_TRACE("member " + std::to_string(m) + ": " + k.label);
    EXPECT_EQ(got[n - 1], 610612509.0) << "in struct.dat";
    if (said.size() != 1u) {
      ADD_FAILURE() << said.size() << " NOTICEs where one names it:\n" << r.out;
      continue;
    }
    const std::string& notice = said[0];
    const std::string tail = "; it counts as a failed run (610612509)";
    EXPECT_TRUE(notice.ends_with(tail)) << notice;
    for (const auto& f : k.named) {
      const std::string name = b.road == Road::split ? member_file(c, f, m) : f;
      EXPECT_TRUE(names_file(notice, name)) << "names " << name << ": " << notice;
    }
    EXPECT_TRUE(std::any_of(k.spoil->phrases.begin(), k.spoil->phrases.end(),
                            [&notice](const std::string& p) { return notice.find(p) != std::string::npos; }))
        << "says '" << k.spoil->phrases[0] << "': " << notice;
    const std::string kind = k.spoil->kind;
    const fs::path at = dir.path() / (where + k.files[0]);
    if (kind == "dir-locked") {
      // Moved aside whole, under the first free name, and said so.
      EXPECT_NE(r.out.find("could not be removed (Permission denied), so it was moved aside to " + where +
                           k.files[0] + ".left1"),
                std::string::npos)
          << r.out;
      EXPECT_TRUE(fs::is_directory(at.string() + ".left1/locked")) << r.out;
    } else if (k.spoil->target == Target::each_script) {
      // The program's own script is back, for the members after it.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(at))) << at;
      EXPECT_EQ(dir.read(k.files[0]), std::string(script_text(k.files[0]).value_or("(none)"))) << at;
    } else if (b.road != Road::split && (kind.starts_with("dir-") || kind == "fifo")) {
      // Cleared: nothing there, or the file a later member's run wrote.
      const auto st = fs::symlink_status(at);
      EXPECT_TRUE(!fs::exists(st) || fs::is_regular_file(st)) << at;
    }
  }

  // Every record says the spoiled members failed, and those alone.
  const std::string opt = dir.read("results/pso_opt_1");
  EXPECT_EQ(failed_lines(opt), static_cast<int>(cases.size())) << opt;
  const auto sorted = lines_of(dir.read("results/pso_sor_1"));
  ASSERT_EQ(sorted.size(), pop);
  EXPECT_EQ(failed_lines(dir.read("results/pso_sor_1")), static_cast<int>(cases.size()));
  EXPECT_NE(std::stod(sorted[pop - cases.size() - 1]), 610612509.0);
  EXPECT_EQ(std::stod(sorted[pop - 1]), 610612509.0);
  if (b.road == Road::parallel) {
    const std::string record = dir.read("caldir1/opt");
    EXPECT_EQ(failed_lines(record), static_cast<int>(cases.size())) << record;
    EXPECT_NE(failed_lines(lines_of(record).at(0)), 1) << "member 1's block comes first: " << record;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, SpoiledOutput, testing::ValuesIn(batches()), [](const auto& info) {
  const Batch& b = info.param;
  return std::string(road_name(b.road)) + "_" + codes()[b.code].name +
         (b.parts > 1 ? "_" + std::to_string(b.part + 1) : std::string());
});

// Lines after a whole structure in a member's structure file (empty lines, a
// remark, rows of numbers, the structure written twice), each kind in a
// member of its own (2, 3, ...) between clean ones, so that a record taken
// from a neighbour's block shows. Every clean member's records (struct.dat,
// pso_opt_1, pso_sor_1) are those of the same run without the extra lines;
// each member given lines keeps its own energy too, or fails named by one
// NOTICE; a pick-up of the generation (PickUp = T, PickStep = 1) runs
// generation 2 (the split road goes on by its own step file instead). On the
// serial road for every code (the real ones with empty lines alone), on the
// split road and with variable composition; with two stages, the lines after
// the structure of the first stage (which the second goes on from); and in
// the split road's start files (POSCAR_<i>, dftb.gen-<i>, ...: also a line
// of species names inserted in a POSCAR-form one), where every member's
// starting block is the plain run's and the collected generation is then
// picked up on the serial road. One plain and one spoiled run per road and
// code (tests/fakes/spoil_output.py --plan).
enum class ExtraRoad { serial, split, vsc, stages, split_start };

struct Extra {
  const char* kind;   // spoil_output.py's name of it
  const char* label;  // its name in a failure
};

const std::vector<Extra>& extras() {
  static const std::vector<Extra> all = {
      {"blank-lines", "TwoEmptyLines"},
      {"remark", "ARemark"},
      {"number-rows", "RowsOfNumbers"},
      {"twice", "TheStructureTwice"},
      {"species-line", "SpeciesNamesInserted"},
  };
  return all;
}

const char* extra_road_name(ExtraRoad r) {
  switch (r) {
    case ExtraRoad::serial: return "Serial";
    case ExtraRoad::split: return "Split";
    case ExtraRoad::vsc: return "VariableComposition";
    case ExtraRoad::stages: return "FirstOfTwoStages";
    case ExtraRoad::split_start: return "SplitStartFile";
  }
  return "";
}

// The start file of split member m that the collect reads for its starting
// block (empty: the code has no split road).
std::string split_start_file(const Code& c, int m) {
  const auto inputs = relax::job_files(c.icode, m).inputs;
  return inputs.empty() ? "" : inputs.front();
}

bool real_code(const Code& c) { return c.icode == 6 || c.icode == 9; }

// Whether the kind of extra lines meets the code's reader on the road.
bool extra_applies(ExtraRoad road, const Code& c, const std::string& kind) {
  // A line of species names belongs to a start file in the POSCAR form.
  if (kind == "species-line")
    return road == ExtraRoad::split_start && split_start_file(c, 2).rfind("POSCAR_", 0) == 0;
  // GULP's split start file is read by GULP's own reader (a test of its own).
  if (road == ExtraRoad::split_start && c.icode == 3) return false;
  // Gaussian's later stages go on from its checkpoint, not from the lines of
  // the listing; LAMMPS runs one stage.
  if (road == ExtraRoad::stages && (c.icode == 7 || c.icode == 9)) return false;
  if (road == ExtraRoad::split_start && split_start_file(c, 2).empty()) return false;
  // Real codes take long: empty lines alone, on the roads their runs differ
  // by (CP2K's Lennard-Jones runs are short).
  if (real_code(c) && (road == ExtraRoad::split || road == ExtraRoad::vsc || kind != "blank-lines")) return false;
  // Every kind of line meets every code's reader on the serial road; the split
  // and variable-composition roads hand the same file to the same reader, so
  // there two kinds stand for all: lines a reader could pass over (empty
  // ones) and lines that read as a structure (the structure written twice).
  if (road != ExtraRoad::serial && kind != "blank-lines" && kind != "twice") return false;
  if (road == ExtraRoad::split) return !c.split_job.empty();
  // A variable composition of MgO: not the Gaussian molecule.
  if (road == ExtraRoad::vsc) return c.icode != 7;
  return true;
}

struct ExtraRow {
  ExtraRoad road;
  size_t code;
  std::vector<size_t> extras;  // the kinds, given to members 2, 3, ... in turn
};

void PrintTo(const ExtraRow& r, std::ostream* os) {
  *os << extra_road_name(r.road) << " " << codes()[r.code].name;
  for (size_t e : r.extras) *os << " " << extras()[e].kind;
}

std::vector<ExtraRow> extra_table() {
  std::vector<ExtraRow> rows;
  for (ExtraRoad road :
       {ExtraRoad::serial, ExtraRoad::split, ExtraRoad::vsc, ExtraRoad::stages, ExtraRoad::split_start})
    for (size_t c = 0; c < codes().size(); ++c) {
      ExtraRow row{road, c, {}};
      for (size_t e = 0; e < extras().size(); ++e)
        if (extra_applies(road, codes()[c], extras()[e].kind)) row.extras.push_back(e);
      if (!row.extras.empty()) rows.push_back(row);
    }
  return rows;
}

class ExtraLines : public testing::TestWithParam<ExtraRow> {
 protected:
  // The run's members: a clean one first and last, the row's kinds between;
  // a real code's runs take long, so its run has those alone.
  static int population(const ExtraRow& row) {
    const int least = static_cast<int>(row.extras.size()) + 2;
    return real_code(codes()[row.code]) ? least : std::max(5, least);
  }
  // The kind of extra lines member m (from 1) is given, or nullptr.
  static const Extra* extra_of(const ExtraRow& row, int m) {
    const size_t j = static_cast<size_t>(m - 2);
    return m >= 2 && j < row.extras.size() ? &extras()[row.extras[j]] : nullptr;
  }

  // Runs generation 1 in a new directory, with the row's extra lines where
  // `spoiled`: the split road's jobs run between the two calls of the program.
  void run_generation(TempDir& dir, bool spoiled) {
    const ExtraRow row = GetParam();
    const Code& c = codes()[row.code];
    const int pop = population(row);
    std::string text = regex_replaced(regex_replaced(c.input, "PopSize = 3", ("PopSize = " + std::to_string(pop)).c_str()),
                                "MaxStep = 1\n", "");
    if (row.road == ExtraRoad::vsc)
      text = regex_replaced(text, "NumberOfAtoms = 2 2", "NumberOfAtoms = 1 1") +
             "VSC = T\nMaxNumAtom = 6\n@CtrlRange\n1 3\n1 3\nVSCEnergy = -0.03 -0.03\n";
    const int stages = row.road == ExtraRoad::stages ? 2 : 1;
    text += "ICode = " + std::to_string(c.icode) + "\nNumberOfLocalOptim = " + std::to_string(stages) + "\n";
    const bool split = row.road == ExtraRoad::split || row.road == ExtraRoad::split_start;
    // The plan: each kind's member, at stage 1 (the first of two stages, which
    // the second goes on from), the files its lines go to, the first spoiled.
    std::string plan;
    for (int m = 2; m <= pop; ++m) {
      const Extra* e = extra_of(row, m);
      if (!e) continue;
      plan += std::to_string(m) + " 1 " + std::to_string(c.icode) + " " + e->kind;
      const Road road = split ? Road::split : Road::serial;
      if (row.road == ExtraRoad::split_start) {
        plan += " " + plan_file(*declared(c, road), declared(c, road)->job_input, split_start_file(c, m));
      } else {
        for (const auto& o : structure_first(c, road))
          plan += " " + plan_file(*declared(c, road), o, split ? member_file(c, o, m) : o);
      }
      plan += "\n";
    }
    dir.write("plan", plan);
    if (split) {
      text += c.split_extra;
      dir.write("input.dat", text + "Split = T\nCommand = true\nMaxStep = 1\n");
      for (const auto& [name, content] : split_files(c)) dir.write(name, content);
      const auto first = run(dir);
      ASSERT_EQ(first.status, 0) << first.out;
      if (row.road == ExtraRoad::split_start && spoiled) {
        // The members' start files, before their jobs take them.
        std::string spoil = "cd " + sh_quote(dir.path());
        for (int m = 2; m <= pop; ++m)
          if (extra_of(row, m)) spoil += " && " + kSpoil + "--plan plan --member " + std::to_string(m);
        const auto done = run_command(spoil + " 2>&1");
        ASSERT_EQ(done.status, 0) << done.out;
      }
      const bool outputs_spoiled = row.road == ExtraRoad::split && spoiled;
      std::string jobs;
      for (int m = 1; m <= pop; ++m)
        jobs += "rm -rf j; mkdir j\n" + with_i(c.split_job, m) +
                (outputs_spoiled ? kSpoil + "--plan plan --member " + std::to_string(m) : "true") + "\n";
      dir.write("jobs.sh", jobs + "rm -rf j\n");
      const auto ran = run_jobs(dir);
      ASSERT_EQ(ran.status, 0) << ran.out;
      // The collected generation is picked up on the serial road.
      for (const auto& [name, content] : c.files(1)) dir.write(name, content);
      dir.write("go.sh", c.run + "\n");
      input_ = text + "Command = sh go.sh\n";
    } else {
      for (const auto& [name, content] : c.files(stages)) dir.write(name, content);
      // The stage is read from the stage's input, so that a member whose first
      // stage fails (and runs no second) leaves the later ones theirs.
      std::string spoil = "true";
      if (spoiled) {
        spoil = kSpoil + "--plan plan";
        if (stages > 1) spoil += std::string(" --stage-in ") + c.stage_in;
      }
      dir.write("go.sh", c.run + "; " + spoil + "\n");
      input_ = text + "Command = sh go.sh\n";
      dir.write("input.dat", input_ + "MaxStep = 1\n");
    }
    out_ = run(dir);
  }

  testing_support::RunResult run(const TempDir& dir) const {
    // A seed of which every member given lines relaxes with every code.
    return run_seeded(dir, nullptr, 13);
  }

  std::string input_;  // input.dat of the serial roads without MaxStep
  testing_support::RunResult out_;
};

// The index in `lines` from `from` on of the first line whose first number is
// `energy` as struct.dat prints it (eight decimals): an energy line of pso_opt.
size_t energy_line_index(const std::vector<std::string>& lines, size_t from, double energy) {
  for (size_t k = from; k < lines.size(); ++k) {
    std::istringstream in(lines[k]);
    double x = 0.0;
    if ((in >> x) && std::abs(x - energy) < 6e-9 * std::max(1.0, std::abs(energy))) return k;
  }
  return lines.size();
}

// pso_opt's lines cut into its members' blocks, each found by the member's
// energy (in struct.dat's order) on its first line.
std::vector<std::vector<std::string>> member_blocks(const std::string& text, const std::vector<double>& energies) {
  const auto lines = lines_of(text);
  std::vector<size_t> at;
  for (double e : energies) at.push_back(energy_line_index(lines, at.empty() ? 0 : at.back() + 1, e));
  at.push_back(lines.size());
  std::vector<std::vector<std::string>> blocks;
  for (size_t m = 0; m + 1 < at.size(); ++m)
    blocks.emplace_back(lines.begin() + static_cast<std::ptrdiff_t>(std::min(at[m], lines.size())),
                        lines.begin() + static_cast<std::ptrdiff_t>(std::min(std::max(at[m], at[m + 1]), lines.size())));
  return blocks;
}

TEST_P(ExtraLines, AfterAWholeStructureMoveNoOtherMembersRecord) {
  const ExtraRow row = GetParam();
  const Code& c = codes()[row.code];
  if (c.icode == 9) {
    ASSERT_EQ(std::system("command -v lmp >/dev/null"), 0) << "LAMMPS (lmp) is not installed";
  }
  if (c.icode == 6) {
    ASSERT_EQ(std::system("command -v cp2k >/dev/null"), 0) << "cp2k is not installed";
  }
  const int pop = population(row);
  const size_t n = static_cast<size_t>(pop);
  // The oracle: the same run, seeded alike, without the extra lines.
  TempDir plain;
  run_generation(plain, false);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(out_.status, 0) << out_.out;
  const auto want = numbers_after(plain.read("results/struct.dat"), "Energy=");
  ASSERT_EQ(want.size(), n) << plain.read("results/struct.dat");
  for (int m = 2; m <= pop; ++m)
    if (extra_of(row, m)) {
      ASSERT_LT(std::abs(want[m - 1]), 1e5) << "member " << m << " of the plain run relaxes";
    }
  // What the plain run says of its members (a stand-in may fail one).
  const auto plain_notices = member_notices(out_.out);

  TempDir dir;
  run_generation(dir, true);
  ASSERT_FALSE(HasFatalFailure());
  const auto r = out_;
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
  const auto got = numbers_after(dir.read("results/struct.dat"), "Energy=");
  ASSERT_EQ(got.size(), n) << dir.read("results/struct.dat");
  // The NOTICEs the plain run did not give, by member.
  std::map<int, std::vector<std::string>> notices;
  for (const auto& [m, said] : notices_by_member(r.out))
    for (const auto& l : said)
      if (std::find(plain_notices.begin(), plain_notices.end(), l) == plain_notices.end()) notices[m].push_back(l);
  EXPECT_EQ(notices.count(0), 0u) << "a NOTICE of no member of generation 1: " << notices[0][0];

  // A member given lines keeps its own energy, or fails named by one NOTICE;
  // every other member keeps its energy and is said nothing new of.
  const std::string plain_opt = plain.read("results/pso_opt_1");
  const std::string opt = dir.read("results/pso_opt_1");
  const auto a = member_blocks(plain_opt, want), b = member_blocks(opt, got);
  std::vector<double> expect = want;
  for (int m = 1; m <= pop; ++m) {
    const Extra* e = extra_of(row, m);
    SCOPED_TRACE("member " + std::to_string(m) + (e ? std::string(", given ") + e->label : std::string(", clean")));
    const auto said = notices.count(m) ? notices.at(m) : std::vector<std::string>{};
    const size_t k = static_cast<size_t>(m - 1);
    if (!e || got[k] == want[k]) {
      EXPECT_EQ(got[k], want[k]) << "its energy in struct.dat";
      EXPECT_TRUE(said.empty()) << said[0];
      // Its block is as the plain run wrote it.
      EXPECT_EQ(b[k], a[k]) << opt;
      continue;
    }
    EXPECT_EQ(got[k], 610612509.0);
    EXPECT_EQ(said.size(), 1u) << r.out;
    ASSERT_FALSE(b[k].empty()) << opt;
    EXPECT_EQ(failed_lines(b[k][0]), 1) << opt;
    expect[k] = 610612509.0;
  }
  const int failed = static_cast<int>(std::count(expect.begin(), expect.end(), 610612509.0)) -
                     static_cast<int>(std::count(want.begin(), want.end(), 610612509.0));
  const std::string plain_sor = plain.read("results/pso_sor_1");
  const std::string sor = dir.read("results/pso_sor_1");
  if (failed == 0) {
    // Every block is as the plain run wrote it, and so is the ranking.
    EXPECT_EQ(opt, plain_opt);
    EXPECT_EQ(sor, plain_sor);
  } else {
    const auto ranked = lines_of(sor);
    ASSERT_EQ(ranked.size(), n) << sor;
    EXPECT_EQ(failed_lines(sor), failed_lines(plain_sor) + failed) << sor;
    EXPECT_EQ(std::stod(ranked[n - 1]), 610612509.0) << sor;
    if (row.road != ExtraRoad::vsc) {
      // Ranked by energy: the plain run's values, the failed among the failed.
      std::sort(expect.begin(), expect.end());
      for (size_t k = 0; k < n; ++k)
        EXPECT_NEAR(std::stod(ranked[k]), expect[k], 6e-9 * std::max(1.0, std::abs(expect[k]))) << sor;
    }
  }
  // Every starting block is written from the structure the code was handed,
  // in the code's layout: the lines after a start file's structure, or the
  // species names inserted in it, are in none.
  if (row.road == ExtraRoad::split_start) {
    EXPECT_EQ(dir.read("results/pso_ini_1"), plain.read("results/pso_ini_1"));
  }

  // The generation is picked up as it stands, and generation 2 runs. (The
  // split road goes on by its own step file, when its collect has taken
  // generation 1. A GULP block carries no atom count: it is read as long as
  // its rows, its composition by their atomic numbers.)
  if (row.road == ExtraRoad::split) return;
  dir.write("input.dat", input_ + "MaxStep = 2\nPickUp = T\nPickStep = 1\n");
  const auto picked = run(dir);
  ASSERT_FALSE(picked.timed_out);
  EXPECT_EQ(picked.status, 0) << picked.out;
  EXPECT_EQ(picked.out.find("ERROR"), std::string::npos) << picked.out;
  EXPECT_EQ(numbers_after(dir.read("results/struct.dat"), "Energy=").size(), 2 * n) << dir.read("results/struct.dat");
  EXPECT_EQ(lines_of(dir.read("results/pso_sor_2")).size(), n) << picked.out;
}

INSTANTIATE_TEST_SUITE_P(Table, ExtraLines, testing::ValuesIn(extra_table()), [](const auto& info) {
  return std::string(extra_road_name(info.param.road)) + "_" + codes()[info.param.code].name;
});

// What GULP hands back, or is handed, beside the member's structure that is
// no atom of it: a core-shell model's dump lists a shell row after each
// shelled core (on the serial road over two stages, the second starting from
// the first's dump, and on the split road; a breathing shell's row, "BSHE" in
// capitals, as well), and a split job's input takes the user's species and
// potential lines after its rows. Every record (struct.dat, pso_ini_1,
// pso_opt_1, pso_sor_1) is that of the same run without them, and no member
// is said to fail: the program and the stand-in, handed the second stage's
// input, take the same atoms from it.
TEST(GulpStructures, ShellsAndTheUsersLinesAreNoAtoms) {
  const Code& c = codes()[2];
  const std::string shells = "fake shells O\n";
  const std::string users = "species\nMg core 2.0\nO core -2.0\nbuck\nMg core O core 1428.5 0.2945 0.0 0.0 10.0\n";
  const struct {
    const char* what;
    Road road;
    std::string stage_lines;  // serial: added to each stage file
    std::string job_before;   // split: run before the member's job copies its input
    std::string job_in_j;     // split: run in j before the stand-in
    const char* handed;       // serial: what the second stage's input holds
  } cases[] = {
      {"a core-shell dump, two stages", Road::serial, shells, "", "", " shel "},
      {"a dump of breathing shells, two stages", Road::serial, shells + "fake shell-kind BSHE\n", "", "", " BSHE "},
      {"a core-shell dump, split", Road::split, "", "", "printf '" + shells + "' >> j/gulpinput\n", nullptr},
      {"species and potentials added to gulpinput_<i>", Road::split, "",
       "printf '" + users + "' >> gulpinput_$i\n", "", nullptr},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    auto generation = [&](TempDir& dir, bool added) {
      std::string text = regex_replaced(c.input, "PopSize = 3", "PopSize = 4") + "ICode = 3\n";
      if (k.road == Road::serial) {
        text += "NumberOfLocalOptim = 2\nCommand = " + c.run + "\n";
        for (int s = 1; s <= 2; ++s)
          dir.write("ginput_" + std::to_string(s), "# the stand-in's model\n" + (added ? k.stage_lines : ""));
        dir.write("input.dat", text);
        return run_seeded(dir);
      }
      dir.write("input.dat", text + "NumberOfLocalOptim = 1\nSplit = T\nCommand = true\n");
      const auto first = run_seeded(dir);
      EXPECT_EQ(first.status, 0) << first.out;
      const std::string in_j = (added ? k.job_in_j : std::string()) + "(cd j";
      const std::string job = regex_replaced(c.split_job, "\\(cd j", in_j.c_str());
      dir.write("jobs.sh", "for i in 1 2 3 4; do\nrm -rf j; mkdir j\n" + (added ? k.job_before : std::string()) +
                               job + "done\nrm -rf j\n");
      const auto ran = run_jobs(dir);
      EXPECT_EQ(ran.status, 0) << ran.out;
      return run_seeded(dir);
    };
    TempDir plain, dir;
    const auto want = generation(plain, false);
    const auto got = generation(dir, true);
    ASSERT_FALSE(got.timed_out);
    EXPECT_EQ(got.status, 0) << got.out;
    EXPECT_EQ(got.out.find("ERROR"), std::string::npos) << got.out;
    EXPECT_TRUE(member_notices(got.out).empty()) << got.out;
    // (Each case is held whatever the one before it found.)
    const auto energies = numbers_after(dir.read("results/struct.dat"), "Energy=");
    EXPECT_EQ(energies.size(), 4u) << dir.read("results/struct.dat");
    for (double e : energies) EXPECT_LT(std::abs(e), 1e5) << dir.read("results/struct.dat");
    EXPECT_EQ(energies, numbers_after(plain.read("results/struct.dat"), "Energy="));
    for (const char* f : {"results/pso_ini_1", "results/pso_opt_1", "results/pso_sor_1"})
      EXPECT_EQ(dir.read(f), plain.read(f)) << f;
    EXPECT_EQ(dir.read("results/pso_opt_1").find("shel"), std::string::npos);
    if (k.handed) {
      // The shells were there: GULP's second stage was handed them.
      EXPECT_NE(dir.read("gulpinup").find(k.handed), std::string::npos) << dir.read("gulpinup");
    }
  }
}


}  // namespace

namespace {

// Every member's output spoiled. The run stops framed (exit 1), and the frame
// says what the members' own NOTICEs named: their one cause when they share
// it, else the last member's, so a user who reads only the frame still learns
// why (VASP: every OUTCAR without its "external pressure" line, or member 1's
// removed).
TEST(EveryMemberSpoiled, TheStopSaysWhatTheirNoticesSaid) {
  const Code& c = codes()[0];
  const std::string no_stress = "OUTCAR holds no \"external pressure\" line";
  const struct {
    Road road;
    const char* then;  // what the Command does after the stand-in
    std::string said;  // what the frame says after "Why each failed: "
  } cases[] = {
      {Road::parallel, "sed -i '/external pressure/d' OUTCAR",
       "each of the 3 NOTICEs above says: caldir1/" + no_stress},
      {Road::serial, "if [ -f .ran ]; then sed -i '/external pressure/d' OUTCAR; else rm OUTCAR; fi; touch .ran",
       "the NOTICEs above say each run's own; the last, of generation 1, member 2: " + no_stress},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(road_name(k.road)) + ": " + k.then);
    TempDir dir;
    // Two members show two causes; VASP's serial road waits seconds after each.
    std::string text = std::regex_replace(std::string(c.input), std::regex("PopSize = 3"),
                                          k.road == Road::serial ? "PopSize = 2" : "PopSize = 3") +
                       "ICode = 1\nNumberOfLocalOptim = 1\n";
    for (const auto& [name, content] : c.files(1)) dir.write(name, content);
    dir.write("go.sh", c.run + "; " + k.then + "\n");
    text += go_command(k.road, dir);
    dir.write("input.dat", text);
    const auto r = run_seeded(dir);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("ERROR: every member of generation 1 failed"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n Why each failed: " + k.said), std::string::npos) << r.out;
    EXPECT_NE(dir.read("results/VELTRIS.log").find("\n Why each failed: " + k.said), std::string::npos);
  }
}

// Where every member's run leaves an output that is no result and a code or
// a helper script says why, each member's NOTICE says it (quoting the code's
// own error line where it printed one), and so does the stop: a GULP "dump"
// that is its input copied (what a new user's first Command may well do), a
// LAMMPS input that LAMMPS refuses.
TEST(EveryMemberSpoiled, EachMemberIsNamedWithWhatTheCodeOrItsScriptSaid) {
  const struct {
    size_t code;          // index into codes()
    const char* command;  // the Command
    Files files;
    std::string said;  // what each member's NOTICE says
  } cases[] = {
      {2, "sh -c \"cp gulpinput gulpopt\"", gulp_files(1), "gulpopt holds no \"totalenergy\" line"},
      {8, "lmp -in lammps.in -screen none", {{"lammps.in", "units metal\nno_such_command\n"}},
       "log.lammps says: ERROR: Unknown command"},
  };
  for (const auto& k : cases) {
    const Code& c = codes()[k.code];
    SCOPED_TRACE(c.name);
    if (c.icode == 9 && std::system("command -v lmp >/dev/null") != 0) {
      ADD_FAILURE() << "LAMMPS (lmp) is not installed";
      continue;
    }
    TempDir dir;
    for (const auto& [name, content] : k.files) dir.write(name, content);
    dir.write("input.dat", c.input + "ICode = " + std::to_string(c.icode) + "\nNumberOfLocalOptim = 1\nCommand = " +
                               k.command + "\n");
    const auto r = run_seeded(dir);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("ERROR: every member of generation 1 failed"), std::string::npos) << r.out;
    const auto notices = member_notices(r.out);
    ASSERT_EQ(notices.size(), 3u) << r.out;
    for (int m = 0; m < 3; ++m) {
      EXPECT_EQ(notices[m].rfind(" NOTICE: generation 1, member " + std::to_string(m + 1) + ": ", 0), 0u) << notices[m];
      EXPECT_NE(notices[m].find(k.said), std::string::npos) << notices[m];
    }
    EXPECT_NE(r.out.find("\n Why each failed: each of the 3 NOTICEs above says: "), std::string::npos) << r.out;
    const size_t why = r.out.find("\n Why each failed: ");
    EXPECT_NE(r.out.find(k.said, why == std::string::npos ? r.out.size() : why), std::string::npos) << r.out;
  }
}

// Split mode's collect copies each member's files in under the names its
// code's split declaration holds and writes its conversions there. Whatever
// stands at one of those names when a start would collect (a directory
// holding a file, or a FIFO, which the user's jobs or the user put there) is
// no file the collect may clear: the start is refused, naming it, and takes
// nothing; once it is moved away, the next start collects every member: for
// every code of the split road, the names taken from the declaration.
std::vector<size_t> split_codes() {
  std::vector<size_t> out;
  for (size_t k = 0; k < codes().size(); ++k)
    if (relax::member_files(codes()[k].icode, relax::MemberRoad::split) && !codes()[k].split_job.empty()) out.push_back(k);
  return out;
}

class SplitCollect : public testing::TestWithParam<size_t> {};

TEST_P(SplitCollect, RefusesWhatIsNoFileAtADeclaredNameAndThenCollectsEveryMember) {
  const Code& c = codes()[GetParam()];
  const auto names = relax::all_names(*relax::member_files(c.icode, relax::MemberRoad::split));
  for (const bool fifo : {false, true}) {
    SCOPED_TRACE(std::string(c.name) + (fifo ? " FIFOs" : " directories") + " at" + joined(names));
    TempDir dir;
    dir.write("input.dat", c.input + "ICode = " + std::to_string(c.icode) +
                               "\nNumberOfLocalOptim = 1\nSplit = T\nCommand = true\n" + c.split_extra);
    for (const auto& [name, content] : split_files(c)) dir.write(name, content);
    const auto first = run_seeded(dir);
    ASSERT_EQ(first.status, 0) << first.out;
    std::string leave;
    for (const auto& n : names)
      leave += "rm -f " + sh_quote(n) + " && " +
               (fifo ? "mkfifo " + sh_quote(n) : "mkdir " + sh_quote(n) + " && echo x > " + sh_quote(n + "/left")) +
               " || exit 1\n";
    dir.write("jobs.sh", "for i in 1 2 3; do\nrm -rf j; mkdir j\n" + c.split_job + "done\nrm -rf j\n" + leave);
    const auto ran = run_jobs(dir);
    ASSERT_EQ(ran.status, 0) << ran.out;
    const auto refused = run_seeded(dir);
    ASSERT_FALSE(refused.timed_out);
    EXPECT_EQ(refused.status, 1) << refused.out;
    const std::string kind = fifo ? "is a FIFO (named pipe), not a regular file" : "is a directory";
    EXPECT_NE(refused.out.find("ERROR: '" + names.front() + "' " + kind + ": split mode's collect clears that name"),
              std::string::npos)
        << refused.out;
    for (const auto& n : names) {
      EXPECT_TRUE(fifo ? fs::is_fifo(dir.path() / n) : fs::exists(dir.path() / n / "left")) << n;
      fs::remove_all(dir.path() / n);
    }
    for (int m = 1; m <= 3; ++m)
      for (const auto& out : relax::job_files(c.icode, m).outputs)
        EXPECT_TRUE(fs::is_regular_file(dir.path() / out)) << out;
    const auto r = run_seeded(dir);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
    const auto energies = numbers_after(dir.read("results/struct.dat"), "Energy=");
    ASSERT_EQ(energies.size(), 3u) << dir.read("results/struct.dat");
    for (double e : energies) EXPECT_LT(std::abs(e), 1e5) << r.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Codes, SplitCollect, testing::ValuesIn(split_codes()),
                         [](const auto& info) { return std::string(codes()[info.param].name); });

// The declaration of each code and road names what its runs really take and
// leave: as the code's run starts (two stages where the code has them),
// nothing an earlier run left at a name the run writes is still there (every
// such name held such a file before the first member), and each declared
// input is a file (SIESTA's Z-matrix where the run has one); as each run
// ends, the energy file, the structure file and every further output read
// are files, and every member gets a result. (Which of them is the energy and
// which the structure is held by SpoiledOutput, which spoils each by that
// name.) On the split road, the job input declared for each member is what
// the start wrote.
struct DeclaredRow {
  size_t code;
  Road road;
};
std::vector<DeclaredRow> declared_rows() {
  std::vector<DeclaredRow> rows;
  for (size_t k = 0; k < codes().size(); ++k)
    for (const Road r : {Road::serial, Road::parallel, Road::split})
      if (declared(codes()[k], r) && (r != Road::split || !codes()[k].split_job.empty())) rows.push_back({k, r});
  return rows;
}

class DeclaredNames : public testing::TestWithParam<DeclaredRow> {};

TEST_P(DeclaredNames, AreWhatEachRunTakesAndLeaves) {
  const Code& c = codes()[GetParam().code];
  const Road road = GetParam().road;
  const relax::MemberFiles& f = *declared(c, road);
  TempDir dir;
  std::string text = regex_replaced(c.input, "PopSize = 3", "PopSize = 2") + "ICode = " + std::to_string(c.icode) + "\n";
  if (road == Road::split) {
    dir.write("input.dat", text + "NumberOfLocalOptim = 1\nSplit = T\nCommand = true\n" + c.split_extra);
    for (const auto& [name, content] : split_files(c)) dir.write(name, content);
    const auto r = run_seeded(dir);
    ASSERT_EQ(r.status, 0) << r.out;
    for (int m = 1; m <= 2; ++m) {
      const auto job = relax::job_files(c.icode, m);
      ASSERT_EQ(job.inputs.size(), 1u);
      EXPECT_TRUE(fs::is_regular_file(dir.path() / job.inputs[0])) << job.inputs[0];
    }
    return;
  }
  const int stages = c.stage_in ? 2 : 1;
  text += "NumberOfLocalOptim = " + std::to_string(stages) + "\n";
  for (const auto& [name, content] : c.files(stages)) dir.write(name, content);
  const std::string where = road == Road::parallel ? "caldir1/" : "";
  std::vector<std::string> written_by_run;  // what the run writes: none of an earlier run's may meet it
  for (const char* n : relax::read_outputs(f)) written_by_run.push_back(n);
  for (const auto* part : {&f.converted, &f.working, &f.read_if_there})
    written_by_run.insert(written_by_run.end(), part->begin(), part->end());
  if (road == Road::parallel) dir.write("caldir1/.veltris-caldir", "");  // the earlier run's job directory
  for (const auto& n : written_by_run) dir.write(where + n, "left by an earlier run\n");
  std::string check = "for n in";
  for (const auto& n : written_by_run) check += " " + sh_quote(n);
  check += "; do if grep -qs 'left by an earlier run' \"$n\"; then echo \"$n\" >> " +
           sh_quote((dir.path() / "stale").string()) + "; fi; done\nfor n in";
  for (const char* n : f.inputs)
    if (std::string_view(n) != "Zmatrix.data") check += " " + sh_quote(n);  // written for a Z-matrix run alone
  check += "; do [ -f \"$n\" ] || echo \"$n\" >> " + sh_quote((dir.path() / "no_input").string()) + "; done\n";
  std::string after = "for n in";
  for (const char* n : relax::read_outputs(f)) after += " " + sh_quote(n);
  after += "; do [ -f \"$n\" ] || echo \"$n\" >> " + sh_quote((dir.path() / "no_output").string()) + "; done\n";
  dir.write("go.sh", check + c.run + "\ns=$?\n" + after + "exit $s\n");
  text += go_command(road, dir);
  dir.write("input.dat", text);
  const auto r = run_seeded(dir);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(fs::exists(dir.path() / "stale")) << "left by an earlier run at the code's run:\n" << dir.read("stale");
  EXPECT_FALSE(fs::exists(dir.path() / "no_input")) << "declared inputs missing at the code's run:\n"
                                                   << dir.read("no_input");
  EXPECT_FALSE(fs::exists(dir.path() / "no_output")) << "declared outputs missing after the run:\n"
                                                    << dir.read("no_output");
  const auto energies = numbers_after(dir.read("results/struct.dat"), "Energy=");
  ASSERT_EQ(energies.size(), 2u) << r.out;
  for (double e : energies) EXPECT_LT(std::abs(e), 1e5) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Codes, DeclaredNames, testing::ValuesIn(declared_rows()), [](const auto& info) {
  return std::string(codes()[info.param.code].name) + road_name(info.param.road);
});

// A member is handed and judged as its own atoms: members of two formula
// units (NumberOfAtoms 1 1, NumberOfFormula 2 2) on the serial and split
// roads, members of two or three (NumberOfFormula 2 3, PWscf, whose header
// names the atom count), and variable-composition members on the split road
// and in a pick-up (GULP, PWscf), whose slots are allocated for MaxNumAtom
// twice over. Every member of
// every code is recorded at a real energy, with its own counts, and none is
// named in a NOTICE; the starts that collect or pick up draw other numbers
// than the start that wrote, and every local best is in its composition's
// group.
enum class Counts { formula_units, formula_range, composition };
struct CountsRow {
  Road road;
  size_t code;
  Counts counts;
};

void PrintTo(const CountsRow& r, std::ostream* os) {
  *os << road_name(r.road) << codes()[r.code].name
      << (r.counts == Counts::formula_units   ? "TwoFormulaUnits"
          : r.counts == Counts::formula_range ? "TwoOrThreeFormulaUnits"
                                              : "Vsc");
}

std::vector<CountsRow> counts_rows() {
  std::vector<CountsRow> rows;
  for (size_t k = 0; k < codes().size(); ++k) {
    // CP2K runs clusters alone, of one formula unit and one composition.
    if (codes()[k].icode == 6) continue;
    const bool split = !codes()[k].split_job.empty();
    rows.push_back({Road::serial, k, Counts::formula_units});
    if (split) rows.push_back({Road::split, k, Counts::formula_units});
    if (split) rows.push_back({Road::split, k, Counts::composition});
    if (codes()[k].icode == 3 || codes()[k].icode == 4) rows.push_back({Road::serial, k, Counts::composition});
    if (codes()[k].icode == 4) {
      rows.push_back({Road::serial, k, Counts::formula_range});
      rows.push_back({Road::split, k, Counts::formula_range});
    }
  }
  return rows;
}

std::string counts_input(const Code& c, Counts counts) {
  if (c.icode == 9)
    return regex_replaced(c.input, "NumberOfAtoms = 4\nNumberOfFormula = 1 1\nVolume = 80.0",
                    "NumberOfAtoms = 2\nNumberOfFormula = 2 2\nVolume = 40.0");
  const char* mgo = "NumberOfAtoms = 2 2\nNumberOfFormula = 1 1\nVolume = 70.0";
  if (counts == Counts::formula_units)
    return regex_replaced(c.input, mgo, "NumberOfAtoms = 1 1\nNumberOfFormula = 2 2\nVolume = 35.0");
  if (counts == Counts::formula_range)
    return regex_replaced(c.input, mgo, "NumberOfAtoms = 1 1\nNumberOfFormula = 2 3\nVolume = 35.0");
  return regex_replaced(c.input, mgo,
                  "NumberOfAtoms = 1 1\nNumberOfFormula = 1 1\nVolume = 18.0\nVSC = T\nMaxNumAtom = 6\n"
                  "@CtrlRange\n1 3\n1 3\nVSCEnergy = -1.0 -1.0");
}

class MemberCounts : public testing::TestWithParam<CountsRow> {};

TEST_P(MemberCounts, EveryMemberIsHandedAndCountedAsItsOwnAtoms) {
  const CountsRow row = GetParam();
  const Code& c = codes()[row.code];
  if (c.icode == 9) {
    ASSERT_EQ(std::system("command -v lmp >/dev/null"), 0) << "LAMMPS (lmp) is not installed";
  }
  if (row.counts == Counts::composition) {
    ASSERT_EQ(std::system("command -v qconvex >/dev/null"), 0) << "qconvex (qhull-bin) is not installed";
  }
  TempDir dir;
  std::string text = counts_input(c, row.counts) + "ICode = " + std::to_string(c.icode) + "\nNumberOfLocalOptim = 1\n";
  if (row.road == Road::split) {
    dir.write("input.dat", text + "Split = T\nCommand = true\n");
    for (const auto& [name, content] : split_files(c)) dir.write(name, content);
    const auto first = run_seeded(dir);
    ASSERT_EQ(first.status, 0) << first.out;
    std::string jobs;
    for (int m = 1; m <= 3; ++m) jobs += "rm -rf j; mkdir j\n" + with_i(c.split_job, m);
    dir.write("jobs.sh", jobs + "rm -rf j\n");
    const auto ran = run_jobs(dir);
    ASSERT_EQ(ran.status, 0) << ran.out;
  } else {
    for (const auto& [name, content] : c.files(1)) dir.write(name, content);
    dir.write("go.sh", c.run + "\n");
    text += "Command = sh go.sh\n";
    dir.write("input.dat", text);
    if (row.counts == Counts::composition) {
      // Generation 1, then a pick-up of it that reads its members back and
      // runs generation 2.
      const auto first = run_seeded(dir);
      ASSERT_EQ(first.status, 0) << first.out;
      dir.write("input.dat", regex_replaced(text, "MaxStep = 1", "MaxStep = 2") + "PickUp = T\nPickStep = 1\n");
    }
  }
  // The collecting start draws other numbers than the writing start did.
  const auto r = run_seeded(dir, nullptr, kSeed + 1);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("NOTICE"), std::string::npos) << r.out;
  const std::string records = dir.read("results/struct.dat");
  const auto energies = numbers_after(records, "Energy=");
  const bool picked_up = row.road == Road::serial && row.counts == Counts::composition;
  ASSERT_EQ(energies.size(), picked_up ? 6u : 3u) << records;
  for (double e : energies) EXPECT_LT(std::abs(e), 1e5) << records;
  // Each member's own counts: two of each species, or a composition of
  // @CtrlRange below MaxNumAtom.
  int members = 0;
  bool three = false;  // a member of three formula units, unlike the template's count
  for (const auto& l : lines_of(records)) {
    if (l.rfind("  Ele_Num=", 0) != 0) continue;
    std::istringstream in(l.substr(10));
    std::vector<int> n;
    for (int x; in >> x;) n.push_back(x);
    ++members;
    if (row.counts == Counts::formula_units) {
      EXPECT_EQ(n, (c.icode == 9 ? std::vector<int>{4} : std::vector<int>{2, 2})) << l;
    } else if (row.counts == Counts::formula_range) {
      EXPECT_TRUE(n == (std::vector<int>{2, 2}) || n == (std::vector<int>{3, 3})) << l;
      three = three || n == std::vector<int>{3, 3};
    } else {
      ASSERT_EQ(n.size(), 2u) << l;
      EXPECT_TRUE(n[0] >= 1 && n[0] <= 3 && n[1] >= 1 && n[1] <= 3 && n[0] + n[1] < 6) << l;
    }
  }
  EXPECT_EQ(members, 2 * static_cast<int>(energies.size())) << records;  // each member's start and relaxed structure
  if (row.counts == Counts::formula_range) {
    EXPECT_TRUE(three) << records;
  }
  if (row.counts == Counts::composition) {
    // Every local best sits in the group of its own composition: group g
    // holds the code g + 1, the counts written in base 3 + 1 (@CtrlRange 1 3).
    const auto l = lines_of(dir.read("results/Local_Structure_List.dat"));
    const auto ints = [](const std::string& line) {
      std::istringstream in(line);
      std::vector<int> v;
      for (int x; in >> x;) v.push_back(x);
      return v;
    };
    ASSERT_GE(l.size(), 2u);
    const auto kept = ints(l[1]);
    ASSERT_EQ(kept.size(), static_cast<size_t>(std::stoi(l[0])));
    size_t k = 2;
    int entries = 0;
    for (size_t g = 0; g < kept.size(); ++g)
      for (int e = 0; e < kept[g]; ++e, ++entries) {
        ASSERT_LT(k + 3, l.size());
        const int natom = std::stoi(l[k + 1]);
        const auto n = ints(l[k + 2]);
        ASSERT_EQ(n.size(), 2u) << l[k + 2];
        EXPECT_EQ(n[0] * 4 + n[1], static_cast<int>(g) + 1) << "group " << g + 1 << " holds " << l[k + 2];
        EXPECT_EQ(natom, n[0] + n[1]) << l[k + 2];
        k += 6 + static_cast<size_t>(natom);
        ASSERT_LT(k, l.size());
        k += 1 + (std::stoi(l[k]) == 1 ? 4 : 0);
      }
    EXPECT_GT(entries, 0);
    EXPECT_EQ(k, l.size());
  }
}

INSTANTIATE_TEST_SUITE_P(Table, MemberCounts, testing::ValuesIn(counts_rows()), [](const auto& info) {
  std::ostringstream name;
  PrintTo(info.param, &name);
  return name.str();
});

// Every stage's outputs are its own: where the last stage of member 2 writes
// nothing (its Command exits 1 before the code starts, as a job wrapper that
// fails does), that member fails, named by one NOTICE with the outputs its
// last stage left missing, whatever an earlier stage left; members 1 and 3
// record real energies, and the run ends with status 0. One and two stages of
// every code (LAMMPS runs one stage whatever NumberOfLocalOptim says). With
// two stages, Gaussian's clean members record their second stage's energy,
// which goes on from the checkpoint of the first.
struct LastStageRow {
  size_t code;
  int stages;
};

void PrintTo(const LastStageRow& r, std::ostream* os) { *os << codes()[r.code].name << r.stages << "Stages"; }

std::vector<LastStageRow> last_stage_rows() {
  std::vector<LastStageRow> rows;
  for (size_t k = 0; k < codes().size(); ++k)
    for (int stages : {1, 2})
      if (stages == 1 || codes()[k].icode != 9) rows.push_back({k, stages});
  return rows;
}

class LastStageWritesNothing : public testing::TestWithParam<LastStageRow> {};

TEST_P(LastStageWritesNothing, FailsItsMemberNamed) {
  const LastStageRow row = GetParam();
  const Code& c = codes()[row.code];
  if (c.icode == 9) {
    ASSERT_EQ(std::system("command -v lmp >/dev/null"), 0) << "LAMMPS (lmp) is not installed";
  }
  if (c.icode == 6) {
    ASSERT_EQ(std::system("command -v cp2k >/dev/null"), 0) << "cp2k is not installed";
  }
  TempDir dir;
  const std::string s = std::to_string(row.stages);
  dir.write("input.dat", c.input + "ICode = " + std::to_string(c.icode) + "\nNumberOfLocalOptim = " + s +
                             "\nCommand = sh go.sh\n");
  for (const auto& [name, content] : c.files(row.stages)) dir.write(name, content);
  // The members run their stages one after another: run n is member
  // (n - 1) / stages + 1's stage (n - 1) % stages + 1.
  std::string go = "n=$(( $(cat runs.log 2>/dev/null | wc -l) + 1 ))\necho $n >> runs.log\n"
                   "if [ $(( (n - 1) / " + s + " + 1 )) -eq 2 ] && [ $(( (n - 1) % " + s + " + 1 )) -eq " + s +
                   " ]; then exit 1; fi\n" + c.run + "\ns=$?\n";
  if (c.icode == 7) go += "grep 'SCF Done' gsoutput | tail -n 1 >> scf.log\n";
  dir.write("go.sh", go + "exit $s\n");
  const auto r = run_seeded(dir);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.out;
  const auto notices = notices_by_member(r.out);
  const auto got = numbers_after(dir.read("results/struct.dat"), "Energy=");
  ASSERT_EQ(got.size(), 3u) << dir.read("results/struct.dat");
  for (int m : {1, 3}) {
    EXPECT_EQ(notices.count(m), 0u) << "member " << m << ": " << notices.at(m)[0];
    EXPECT_LT(std::abs(got[m - 1]), 1e5) << "member " << m << "\n" << r.out;
  }
  EXPECT_EQ(got[1], 610612509.0) << r.out;
  ASSERT_EQ(notices.count(2), 1u) << r.out;
  ASSERT_EQ(notices.at(2).size(), 1u) << r.out;
  const std::string& notice = notices.at(2)[0];
  EXPECT_NE(notice.find("missing after stage " + s + ": the run ended with exit status 1"), std::string::npos)
      << notice;
  for (const char* name : relax::read_outputs(*declared(c, Road::serial)))
    EXPECT_TRUE(names_file(notice, name)) << "names " << name << ": " << notice;
  if (c.icode == 7 && row.stages == 2) {
    // Runs 1, 2 (member 1) and 5, 6 (member 3) wrote listings; member 2's
    // second run wrote none. The record is the listing of the last stage:
    // hartree, the molecule's four atoms.
    const auto scf = lines_of(dir.read("scf.log"));
    ASSERT_EQ(scf.size(), 5u) << dir.read("scf.log");
    const auto hartree = [](const std::string& line) {
      std::istringstream in(line.substr(line.find('=') + 1));
      double e = 0.0;
      in >> e;
      return e * 27.211000442504883 / 4.0;
    };
    EXPECT_NEAR(got[0], hartree(scf[1]), 1e-6) << dir.read("scf.log");
    EXPECT_NEAR(got[2], hartree(scf[4]), 1e-6) << dir.read("scf.log");
  }
}

INSTANTIATE_TEST_SUITE_P(Table, LastStageWritesNothing, testing::ValuesIn(last_stage_rows()), [](const auto& info) {
  std::ostringstream name;
  PrintTo(info.param, &name);
  return name.str();
});

}  // namespace

namespace {

// The structure a code is handed is the member's own, whatever the shape of
// its cell. Three seeded members (skew cells among them) are written for
// their code; the input the code read, kept by the Command as it ran, is read
// back by ASE, and holds the member's species in their order and the
// distances between its atoms (across the cell's faces where the format is
// periodic, a molecule's as they stand where it is not) of the member's own
// structure in results/pso_ini_1 (on the split road its POSCAR_<i>).
const char* const kSameStructureOracle = R"PY(
import sys
import warnings
import numpy as np
import ase.io
from ase import Atoms

warnings.simplefilter("ignore")  # ASE's CASTEP reader warns of no CASTEP here
# argv: the member's structures (POSCAR-form blocks, in files joined by
# commas), the ASE format of the inputs, 1 where it is periodic, the species
# names joined by commas, then the input each member's code read.
ref, fmt, periodic, names = sys.argv[1], sys.argv[2], sys.argv[3] == "1", sys.argv[4].split(",")
inputs = sys.argv[5:]
members = []
for path in ref.split(","):
    lines = open(path).read().splitlines()
    k = 0
    while k < len(lines):
        if not lines[k].strip():
            k += 1
            continue
        scale = float(lines[k + 1].split()[0])
        lat = np.array([[float(x) for x in lines[k + j].split()[:3]] for j in (2, 3, 4)]) * scale
        counts = [int(x) for x in lines[k + 5].split()]
        frac = np.array([[float(x) for x in lines[k + 7 + a].split()[:3]] for a in range(sum(counts))])
        members.append((lat, counts, frac))
        k += 7 + sum(counts)
if len(members) != len(inputs):
    sys.exit("%d members in %s, %d inputs" % (len(members), ref, len(inputs)))
skew, bad = 0, []
for m, ((lat, counts, frac), path) in enumerate(zip(members, inputs), 1):
    species = [s for s in range(len(counts)) for _ in range(counts[s])]
    want = Atoms([names[s] for s in species], scaled_positions=frac, cell=lat, pbc=periodic)
    if fmt == "lammps-data":
        got = ase.io.read(path, format=fmt, style="atomic")
        kinds, expect = [int(z) for z in got.numbers], [s + 1 for s in species]
    else:
        if fmt == "vasp" and open(path).read().splitlines()[5].split()[0].isdigit():
            # The POSCAR names no species (VASP takes them from POTCAR): named here for ASE.
            text = open(path).read().splitlines(True)
            open(path + ".named", "w").write("".join(text[:5] + [" ".join(names) + "\n"] + text[5:]))
            path += ".named"
        got = ase.io.read(path, format=fmt)
        kinds, expect = got.get_chemical_symbols(), [names[s] for s in species]
    if kinds != expect:
        bad.append("member %d: %s holds the species %s where the member has %s" % (m, path, kinds, expect))
        continue
    skew += np.abs(lat - np.diag(np.diag(lat))).max() > 0.3
    got.pbc = periodic
    off = np.abs(got.get_all_distances(mic=periodic) - want.get_all_distances(mic=periodic)).max()
    if off > 2e-3:
        bad.append("member %d: the distances between the atoms of %s are off by up to %.3f A" % (m, path, off))
if skew == 0:
    bad.append("no member has a skew cell: the check shows nothing")
print("\n".join(bad) if bad else "the members' own structures")
)PY";

// Two species in LAMMPS: Lennard-Jones MgO, relaxed in its cell in a moment.
// `sort` orders the dump's rows (write_dump's "modify sort").
std::string lammps_mgo_input(const std::string& sort) {
  return "units metal\natom_style atomic\nboundary p p p\nbox tilt large\nread_data data.lammps\n"
         "mass 1 24.305\nmass 2 15.999\npair_style lj/cut 6.0\npair_coeff 1 1 0.01 2.6\npair_coeff 2 2 0.01 2.6\n"
         "pair_coeff 1 2 0.05 2.0\nthermo_style custom step pe press vol\nmin_style cg\n"
         "minimize 1.0e-8 1.0e-6 100 1000\nwrite_dump all custom relax.lammpstrj id type xs ys zs modify sort " +
         sort + "\nvariable h equal pe\nvariable p equal press\nprint \"Enthalpy = ${h}\"\nprint \"Pressure = ${p}\"\n";
}

// The Command's first words: each run keeps what lies at `files` in seen_<n>/ (n counts the runs).
std::string keeping(const std::string& files) {
  return "n=$(($(cat .n 2>/dev/null || echo 0) + 1)); echo $n > .n; mkdir -p seen_$n; cp " + files + " seen_$n/; ";
}

struct InputRow {
  const char* label;
  int icode;
  bool split;
  // The inputs the code reads (split: $i for the member) and ASE's format of each.
  std::vector<std::pair<std::string, std::string>> inputs;
  bool periodic;
};

const std::vector<InputRow>& input_rows() {
  static const std::vector<InputRow> all = {
      {"Serial_VASP_POSCAR", 1, false, {{"POSCAR", "vasp"}}, true},
      {"Serial_CASTEP_Cell", 5, false, {{"castep.cell", "castep-cell"}}, true},
      {"Serial_Gaussian_Input", 7, false, {{"gsinput", "gaussian-in"}}, false},
      {"Serial_LAMMPS_DataFile", 9, false, {{"data.lammps", "lammps-data"}}, true},
      {"Split_Gaussian_Input", 7, true, {{"Ginput_$i", "gaussian-in"}}, false},
      // The molecule split mode hands to a code of the user's (ICode = 10).
      {"Split_XYZ_Molecule", 10, true, {{"in_$i.xyz", "xyz"}}, false},
  };
  return all;
}

void PrintTo(const InputRow& r, std::ostream* os) { *os << r.label; }

class SkewMemberInput : public testing::TestWithParam<InputRow> {};

TEST_P(SkewMemberInput, HoldsTheMembersOwnStructure) {
  const InputRow& row = GetParam();
  if (row.icode == 9) {
    ASSERT_EQ(std::system("command -v lmp >/dev/null"), 0) << "LAMMPS (lmp) is not installed";
  }
  TempDir dir;
  // Two species everywhere, LAMMPS's Lennard-Jones MgO among them.
  std::string text = std::string(kMgO) + "ICode = " + std::to_string(row.icode) + "\nNumberOfLocalOptim = 1\n";
  std::string ref = "results/pso_ini_1";
  const auto code = std::find_if(codes().begin(), codes().end(), [&](const Code& c) { return c.icode == row.icode; });
  if (row.split) {
    dir.write("input.dat", text + "Split = T\nCommand = true\n");
    if (code != codes().end())
      for (const auto& [name, content] : split_files(*code)) dir.write(name, content);
    ref = "POSCAR_1,POSCAR_2,POSCAR_3";
  } else {
    ASSERT_NE(code, codes().end());
    dir.write("input.dat", text + "Command = sh go.sh\n");
    for (const auto& [name, content] : code->files(1)) dir.write(name, content);
    if (row.icode == 9) dir.write("lammps.in", lammps_mgo_input("id"));
    dir.write("go.sh", keeping(row.inputs[0].first) + code->run + "\n");
  }
  const auto r = run_seeded(dir);
  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(r.status, 0) << r.out;
  for (const auto& [input, format] : row.inputs) {
    std::string files;
    for (int i = 1; i <= 3; ++i)
      files += " '" + (row.split ? with_i(input, std::to_string(i)) : "seen_" + std::to_string(i) + "/" + input) + "'";
    dir.write("same.py", kSameStructureOracle);
    const auto o = run_command("cd " + sh_quote(dir.path()) + " && " + kPython + "same.py " + ref + " " + format +
                               " " + (row.periodic ? "1" : "0") + " Mg,O" + files + " 2>&1");
    EXPECT_EQ(o.out, "the members' own structures\n") << input << ":\n" << o.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, SkewMemberInput, testing::ValuesIn(input_rows()),
                         [](const auto& info) { return std::string(info.param.label); });

// A LAMMPS dump whose rows stand in another order than the atom ids (written
// without "sort id", as on several MPI ranks, or sorted by a coordinate) gives
// every atom its own position still: each member's relaxed block in
// pso_opt_1 holds, species by species, what ASE reads from the dump that
// member's run left (by id, of the type of the member's species).
TEST(UnsortedLammpsDump, KeepsEveryAtomsSpecies) {
  ASSERT_EQ(std::system("command -v lmp >/dev/null"), 0) << "LAMMPS (lmp) is not installed";
  const char* const oracle = R"PY(
import sys
import numpy as np
import ase.io

lines = open("results/pso_opt_1").read().splitlines()
k, m, bad, unsorted = 0, 0, [], 0
while k < len(lines):
    if not lines[k].strip():
        k += 1
        continue
    m += 1
    energy = float(lines[k].split()[0])
    lat = np.array([[float(x) for x in lines[k + j].split()[:3]] for j in (3, 4, 5)])
    counts = [int(x) for x in lines[k + 6].split()]
    n = sum(counts)
    frac = np.array([[float(x) for x in lines[k + 8 + a].split()[:3]] for a in range(n)])
    k += 8 + n
    if energy == 610612509:
        bad.append("member %d failed" % m)
        continue
    rows = open("seen_%d/relax.lammpstrj" % m).read().split("ITEM: ATOMS")[1].splitlines()[1:]
    unsorted += [int(r.split()[0]) for r in rows] != list(range(1, n + 1))
    dump = ase.io.read("seen_%d/relax.lammpstrj" % m, format="lammps-dump-text", index=0)
    types = [s + 1 for s in range(len(counts)) for _ in range(counts[s])]
    if [int(z) for z in dump.numbers] != types:
        bad.append("member %d: the dump's types by id are %s" % (m, list(dump.numbers)))
        continue
    got = dump.cell.scaled_positions(dump.positions)
    off = np.abs((frac - got + 0.5) % 1.0 - 0.5).max()
    if off > 1e-5 or np.abs(lat - dump.cell[:]).max() > 1e-4:
        bad.append("member %d: its block is not the dump's structure (positions off by %.3f)" % (m, off))
if m != 3 or unsorted == 0:
    bad.append("%d members, %d dumps out of id order" % (m, unsorted))
print("\n".join(bad) if bad else "every atom its own")
)PY";
  // Descending ids and ascending xs.
  for (const char* sort : {"-1", "3"}) {
    SCOPED_TRACE(std::string("modify sort ") + sort);
    TempDir dir;
    dir.write("input.dat", std::string(kMgO) + "ICode = 9\nNumberOfLocalOptim = 1\nCommand = sh go.sh\n");
    dir.write("lammps.in", lammps_mgo_input(sort));
    dir.write("go.sh", keeping("data.lammps") + codes()[8].run + "; cp relax.lammpstrj seen_$n/\n");
    const auto r = run_seeded(dir);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(member_notices(r.out).empty()) << r.out;
    dir.write("same.py", oracle);
    const auto o = run_command("cd " + sh_quote(dir.path()) + " && " + kPython + "same.py 2>&1");
    EXPECT_EQ(o.out, "every atom its own\n") << o.out << dir.read("results/pso_opt_1");
  }
}

// A split start file that its code's reader does not take (the user's edit
// left no structure in it) fails that member alone: one NOTICE names the
// file, the member is 610612509, every member keeps one whole starting block,
// and the collected generation is picked up on the serial road.
TEST(SplitStartFile, ThatDoesNotReadFailsItsMemberAloneNamed) {
  for (const size_t index : {7u, 4u, 3u}) {  // DFTB+ (dftb.gen-2), CASTEP (POSCAR_2), PWscf (pwscf_2)
    const Code& c = codes()[index];
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string text = regex_replaced(c.input, "MaxStep = 1\n", "") + "ICode = " + std::to_string(c.icode) +
                             "\nNumberOfLocalOptim = 1\n" + c.split_extra;
    dir.write("input.dat", text + "Split = T\nCommand = true\nMaxStep = 1\n");
    for (const auto& [name, content] : split_files(c)) dir.write(name, content);
    const auto first = run_seeded(dir);
    ASSERT_EQ(first.status, 0) << first.out;
    dir.write("jobs.sh", "for i in 1 2 3; do\nrm -rf j; mkdir j\n" + c.split_job + "done\nrm -rf j\n");
    const auto ran = run_jobs(dir);
    ASSERT_EQ(ran.status, 0) << ran.out;
    const std::string start = split_start_file(c, 2);
    dir.write(start, "not a structure\n");
    const auto r = run_seeded(dir);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
    const auto notices = member_notices(r.out);
    ASSERT_EQ(notices.size(), 1u) << r.out;
    EXPECT_EQ(notices[0].rfind(" NOTICE: generation 1, member 2: ", 0), 0u) << notices[0];
    EXPECT_TRUE(names_file(notices[0], start)) << notices[0];
    const auto energies = numbers_after(dir.read("results/struct.dat"), "Energy=");
    ASSERT_EQ(energies.size(), 3u) << dir.read("results/struct.dat");
    EXPECT_LT(std::abs(energies[0]), 1e5);
    EXPECT_EQ(energies[1], 610612509.0);
    EXPECT_LT(std::abs(energies[2]), 1e5) << "member 3 keeps its own start and result";
    EXPECT_EQ(failed_lines(dir.read("results/pso_opt_1")), 1) << dir.read("results/pso_opt_1");

    for (const auto& [name, content] : c.files(1)) dir.write(name, content);
    dir.write("go.sh", c.run + "\n");
    dir.write("input.dat", text + "Command = sh go.sh\nMaxStep = 2\nPickUp = T\nPickStep = 1\n");
    const auto picked = run_seeded(dir);
    ASSERT_FALSE(picked.timed_out);
    EXPECT_EQ(picked.status, 0) << picked.out;
    EXPECT_EQ(picked.out.find("ERROR"), std::string::npos) << picked.out;
    EXPECT_EQ(numbers_after(dir.read("results/struct.dat"), "Energy=").size(), 6u) << dir.read("results/struct.dat");
  }
}

}  // namespace
