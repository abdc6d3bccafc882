// One judge of a member's run, held on every road: whatever a member's run
// left spoiled (outputs missing, empty, cut, a directory or a FIFO in a file's
// place, unreadable, a cell no k-point grid fits, a coordinate no code prints,
// other atoms, another file's text, a LAMMPS dump without atom ids and types;
// and in the file its energy is read from,
// where that is another: missing, empty, cut, a directory, a FIFO, another
// file's text, VASP's stress missing or not converged; a row that says what no
// code prints: nan, 1e999, stars or a D exponent for a number of the last atom
// row or of the energy line, a remark among the atom rows, species swapped or
// foreign to the member), that member alone fails. The run ends with status 0; member 2
// is 610612509 in struct.dat, pso_sor_1 and pso_opt_1 (and, with Parallel = T,
// in its job directory's own record caldir1/opt); exactly one NOTICE names the
// member, the file and the reason; member 3 is run and records a real energy.
// Each row spoils member 2's outputs by wrapping the Command with
// tests/fakes/spoil_output.py, on the serial road for every code, on the
// parallel road (VASP) and on the split road (the codes split mode runs).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "relax/memberfiles.h"
#include "support/fifo_release.h"
#include "support/other_user.h"
#include "support/result_text.h"
#include "support/run_program.h"
#include "support/tempdir.h"

namespace fs = std::filesystem;
using testing_support::lines_of;
using testing_support::numbers_after;
using testing_support::with_i;
using testing_support::OtherUser;
using testing_support::run_command;
using testing_support::sh_quote;
using testing_support::TempDir;

namespace {

const std::string kFakes = std::string(VELTRIS_SOURCE_DIR) + "/tests/fakes";
const std::string kPython = "/usr/bin/python3 ";
const std::string kSpoil = kPython + sh_quote(kFakes + "/spoil_output.py") + " ";
// How a path begins a quoted word of a command (sh_quote of the path and more,
// without the closing quote): the stand-ins' folder is found and moved thus.
std::string quoted_start(const std::string& path) {
  std::string q = sh_quote(path);
  q.pop_back();
  return q;
}
constexpr unsigned kSeed = 11;
enum class Road { serial, parallel, split };

struct Code {
  const char* name;
  int icode;
  std::string run;                     // the code's run in its directory (a stand-in or the real program)
  std::vector<std::string> outputs;    // what one run leaves, the relaxed structure first, the energy file last
  bool kgrid;                          // its k-points come from Kgrid (SIESTA and CASTEP take them from the templates)
  bool fractional;                     // prints fractional coordinates that a bound can judge
  std::string input;                   // input.dat without ICode, stages, Command
  std::vector<std::pair<std::string, std::string>> (*files)(int stages);  // the user's templates
  // Split mode: the per-member outputs ($i), the job for member $i in directory j.
  std::vector<std::string> split_outputs;
  std::string split_job;
  std::string split_extra;  // further input.dat lines for split mode
};

const char* const kMgO =
    "SystemName = MgO\nNumberOfSpecies = 2\nNameOfAtoms = Mg O\nNumberOfAtoms = 2 2\nNumberOfFormula = 1 1\n"
    "Volume = 70.0\n@DistanceOfIon\n1.6 1.6\n1.6 1.6\nPopSize = 3\nMaxStep = 1\nNumberOfLbest = 2\n"
    "Kgrid = 0.12 0.06\n";
const char* const kSi =
    "SystemName = Si\nNumberOfSpecies = 1\nNameOfAtoms = Si\nNumberOfAtoms = 4\nNumberOfFormula = 1 1\n"
    "Volume = 80.0\n@DistanceOfIon\n2.0\nPopSize = 3\nMaxStep = 1\nNumberOfLbest = 2\n";

// A short fixed-cell relaxation with the Stillinger-Weber potential that
// prints the enthalpy line the LAMMPS reader takes.
const char* const kLammpsIn =
    "units metal\natom_style atomic\nboundary p p p\nbox tilt large\nread_data data.lammps\nmass 1 28.0855\n"
    "pair_style sw\npair_coeff * * /usr/share/lammps/potentials/Si.sw Si\nthermo_style custom step pe press vol\n"
    "min_style cg\nminimize 1.0e-8 1.0e-6 100 1000\n"
    "write_dump all custom relax.lammpstrj id type xs ys zs modify sort id\n"
    "variable h equal pe\nvariable p equal press\nprint \"Enthalpy = ${h}\"\nprint \"Pressure = ${p}\"\n";

const char* const kHsd =
    "Geometry = GenFormat {\n  <<< \"dftb.gen\"\n}\nDriver = ConjugateGradient {\n  LatticeOpt = No\n}\n"
    "Hamiltonian = DFTB {\n  SCC = No\n}\nOptions { WriteDetailedOut = Yes }\n";

std::string fake(const char* script) { return kPython + sh_quote(kFakes + "/" + script); }
std::string in_j(const std::string& run) { return "(cd j && " + run + ")\n"; }

using Files = std::vector<std::pair<std::string, std::string>>;

Files vasp_files(int stages) {
  Files f = {{"POTCAR", "potcar\n"}};
  for (int k = 1; k <= stages; ++k) f.push_back({"INCAR_" + std::to_string(k), "SYSTEM = stage" + std::to_string(k) + "\n"});
  return f;
}
Files siesta_files(int stages) {
  Files f;
  for (int k = 1; k <= stages; ++k) f.push_back({"sinput_" + std::to_string(k), "SystemLabel siesta\nMD.TypeOfRun CG\n"});
  return f;
}
Files gulp_files(int stages) {
  Files f;
  for (int k = 1; k <= stages; ++k) f.push_back({"ginput_" + std::to_string(k), "# the stand-in takes the structure alone\n"});
  return f;
}
const char* const kPwInput =
    "&CONTROL\n  calculation = 'vc-relax'\n/\n&SYSTEM\n/\n&ELECTRONS\n/\n&IONS\n/\n&CELL\n/\n"
    "ATOMIC_SPECIES\nMg 24.305 Mg.UPF\nO 15.999 O.UPF\n";
Files pwscf_files(int stages) {
  Files f;
  for (int k = 1; k <= stages; ++k) f.push_back({"pw_input_" + std::to_string(k), kPwInput});
  return f;
}
Files castep_files(int stages) {
  Files f;
  for (int k = 1; k <= stages; ++k) {
    f.push_back({"cinput_" + std::to_string(k), "kpoints_mp_spacing 0.07\n"});
    f.push_back({"castep.param_" + std::to_string(k), "task : geometryoptimization\n"});
  }
  return f;
}
Files gaussian_files(int) { return {{"gsinput_1", "%chk=veltris.chk\n# opt b3lyp\n\nspoiled\n\n0 1\n"}}; }
Files dftb_files(int stages) {
  Files f;
  for (int k = 1; k <= stages; ++k) f.push_back({"dftb_in_" + std::to_string(k) + ".hsd", kHsd});
  return f;
}
Files lammps_files(int) { return {{"lammps.in", kLammpsIn}}; }
// Lennard-Jones argon for CP2K's FIST: a run takes a fraction of a second.
Files cp2k_files(int stages) {
  std::ifstream in(std::string(VELTRIS_SOURCE_DIR) + "/tests/fixtures/relax/cp2k/lj_ar.inp");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Files f;
  for (int k = 1; k <= stages; ++k) f.push_back({"cp2k.inp_" + std::to_string(k), text});
  return f;
}
const char* const kAr3 =
    "SystemName = Ar3\nNumberOfSpecies = 1\nNameOfAtoms = Ar\nNumberOfAtoms = 3\nNumberOfFormula = 1 1\n"
    "Volume = 60\n@DistanceOfIon\n3.0\nCluster = T\nVacancy = 20 20 20\nPopSize = 3\nMaxStep = 1\n"
    "NumberOfLbest = 2\n";
const char* const kCp2k = "OMP_NUM_THREADS=1 cp2k -i cp2k.inp -o out.cp2k";

const std::vector<Code>& codes() {
  static const std::vector<Code> all = {
      {"VASP", 1, fake("fake_vasp.py"), {"CONTCAR", "OUTCAR"}, true, true, kMgO, vasp_files,
       {"CONTCAR_$i", "OUTCAR_$i"},
       "cp POSCAR_$i j/POSCAR; cp INCAR j/\n" + in_j(fake("fake_vasp.py")) +
           "cp j/OUTCAR OUTCAR_$i; cp j/CONTCAR CONTCAR_$i\n",
       ""},
      {"SIESTA", 2, fake("fake_siesta.py"), {"siesta.STRUCT_OUT", "siesta.out"}, false, true, kMgO, siesta_files,
       {"siesta.STRUCT_OUT_$i", "siesta.out_$i"},
       "cp siesta.STRUCT_IN_$i j/siesta.STRUCT_IN; cp sinput j/siesta.fdf\n" + in_j(fake("fake_siesta.py")) +
           "cp j/siesta.STRUCT_OUT siesta.STRUCT_OUT_$i; cp j/siesta.out siesta.out_$i\n",
       ""},
      {"GULP", 3, fake("fake_gulp.py"), {"gulpopt"}, false, true, kMgO, gulp_files, {"gulpopt_$i"},
       "cp gulpinput_$i j/gulpinput\n" + in_j(fake("fake_gulp.py")) + "cp j/gulpopt gulpopt_$i\n", ""},
      {"PWscf", 4, fake("fake_pwscf.py"), {"out.pw"}, true, true, kMgO, pwscf_files, {"out.pw_$i"},
       "cat pw_input pwscf_$i > j/pw_input; printf 'K_POINTS automatic\\n 2 2 2 0 0 0\\n' >> j/pw_input\n" +
           in_j(fake("fake_pwscf.py")) + "cp j/out.pw out.pw_$i\n",
       ""},
      {"CASTEP", 5, fake("fake_castep.py"), {"castep-out.cell", "castep.castep"}, false, true, kMgO, castep_files,
       {"castep-out.cell_$i", "castep.castep_$i"},
       "cp castep.cell_$i j/castep.cell; cp cparam j/castep.param\n" + in_j(fake("fake_castep.py")) +
           "cp j/castep.castep castep.castep_$i; cp j/castep-out.cell castep-out.cell_$i\n",
       ""},
      // Real CP2K on a cluster, whose trajectory is Cartesian: no bound to judge.
      {"CP2K", 6, kCp2k, {"cp2k-pos-1.xyz", "out.cp2k"}, false, false, kAr3, cp2k_files,
       {"cp2k-pos-1.xyz_$i", "out.cp2k_$i"},
       "cp cp2k.input_$i j/cp2k.inp\n" + in_j(kCp2k) +
           "cp j/out.cp2k out.cp2k_$i; cp j/cp2k-pos-1.xyz cp2k-pos-1.xyz_$i\n",
       ""},
      // A molecule in Cartesian coordinates, boxed by the program: no bound to judge.
      {"Gaussian", 7, fake("fake_gaussian.py"), {"gsoutput"}, false, false, kMgO, gaussian_files, {"gsoutput_$i"},
       "cp Ginput_$i j/gsinput\n" + in_j(fake("fake_gaussian.py")) + "cp j/gsoutput gsoutput_$i\n",
       "Cluster = T\n"},
      {"DFTB", 8, fake("fake_dftb.py"), {"geom.out.gen", "detailed.out"}, true, true, kMgO, dftb_files,
       {"geom.out.gen-$i", "detailed.out-$i"},
       "cp dftb.gen-$i j/dftb.gen; cp dftb_in.hsd-$i j/dftb_in.hsd\n" + in_j(fake("fake_dftb.py")) +
           "cp j/detailed.out detailed.out-$i; cp j/geom.out.gen geom.out.gen-$i\n",
       ""},
      // Real LAMMPS; split mode does not run it.
      {"LAMMPS", 9, "lmp -in lammps.in -screen none", {"relax.lammpstrj", "log.lammps"}, false, true, kSi,
       lammps_files, {}, "", ""},
  };
  return all;
}

// The user's files of split mode that the jobs above take.
Files split_files(const Code& c) {
  if (c.icode == 1) return {{"INCAR", "SYSTEM = split\n"}};
  if (c.icode == 2) return {{"sinput", "SystemLabel siesta\nMD.TypeOfRun CG\n"}};
  if (c.icode == 4) return {{"pw_input", kPwInput}};
  if (c.icode == 5) return {{"cparam", "task : geometryoptimization\n"}};
  if (c.icode == 6) return cp2k_files(1);
  if (c.icode == 7) return gaussian_files(1);
  if (c.icode == 8) return {{"dftb_in.hsd", kHsd}};
  return {};
}

struct Spoil {
  const char* kind;   // spoil_output.py's name of it
  const char* label;  // the test name's
  std::vector<std::string> phrases;  // what the NOTICE says of it (one of these)
  bool energy_file = false;          // spoils the file the energy is read from, not the structure file
};

// What a reader says of a file that holds another file's text: what it lacks.
const std::vector<std::string> kOtherText = {"holds no", "has no", "never reached", "does not read", "no readable"};

const std::vector<Spoil>& spoils() {
  static const std::vector<Spoil> all = {
      {"missing", "Missing", {"missing"}},
      {"one-missing", "OneOfTwoMissing", {"missing"}},
      {"empty", "Empty", {"empty"}},
      // A structure file cut inside its rows, or a log cut before its closing line.
      {"cut", "Cut", {"stopped while writing", "did not finish"}},
      {"dir-empty", "EmptyDirectory", {"Is a directory"}},
      {"dir-file", "DirectoryHoldingAFile", {"Is a directory"}},
      {"fifo", "Fifo", {"FIFO"}},
      {"unreadable", "Unreadable", {"Permission denied"}},
      {"collapse", "CollapsedCell", {"k-point divisions"}},
      {"out-of-bounds", "CoordinateOutOfBounds", {"not physical"}},
      {"fewer-atoms", "OneAtomFewer", {"where the member has"}},
      // The file the energy is read from, where a code reads it from its own
      // file, and another file's text in place of either.
      {"other-text", "HoldsAnotherFilesText", kOtherText},
      // The same cell as "collapse" gives, written with a scale line: the
      // cell is judged as scaled (k-points on the parallel road, the bounds
      // of a structure on the others).
      {"collapse-scale", "CollapsedByItsScaleLine", {"k-point divisions", "not physical"}},
      {"one-missing", "EnergyFileMissing", {"missing"}, true},
      {"empty", "EnergyFileEmpty", {"empty"}, true},
      {"cut-half", "EnergyFileCutInHalf", {"stopped while writing", "did not finish"}, true},
      {"dir-file", "EnergyFileDirectory", {"Is a directory"}, true},
      {"fifo", "EnergyFileFifo", {"FIFO"}, true},
      {"other-text", "EnergyFileHoldsAnotherFilesText", kOtherText, true},
      {"stress-unconverged", "StressNotConverged", {"105.31 kB"}, true},
      {"no-stress-line", "NoStressLine", {"\"external pressure\""}, true},
      // A LAMMPS dump whose rows cannot be told apart: no atom ids and types.
      {"no-id-type", "DumpWithoutIdAndType", {"no id and type columns"}},
      // What a row says: a number no code prints as a finite one (in the last
      // atom row, or on the energy line the reader takes), a remark among the
      // atom rows, species swapped between two rows or foreign to the member.
      {"nan", "NanInAnAtomRow", {"\"nan\" is not a finite number", "'nan', which is no finite number"}},
      {"huge", "OverflowInAnAtomRow", {"\"1e999\" is not a finite number", "'1e999', which is no finite number"}},
      {"stars", "StarsInAnAtomRow", {"\"*******\" is not a finite number", "'*******', which does not read as a number"}},
      {"d-exponent", "FortranExponentInAnAtomRow", {"\"1.0D+01\" is not a finite number"}},
      {"row-remark", "ARemarkAmongTheAtomRows", {"is no atom row", "is not a finite number"}},
      {"swapped-species", "SpeciesSwapped", {"where the member"}},
      {"foreign-species", "AForeignSpecies", {"where the member", "which is no species", "where data.lammps has type"}},
      {"energy-nan", "NanEnergy", {"\"nan\" is not a finite number"}, true},
      {"energy-huge", "OverflowEnergy", {"\"1e999\" is not a finite number"}, true},
      {"energy-stars", "StarsForTheEnergy", {"\"*******\" is not a finite number"}, true},
      {"energy-d-exponent", "FortranExponentEnergy", {"\"1.0D+01\" is not a finite number"}, true},
      // Another member's atoms in GULP's dump: one verdict in every record.
      {"other-species", "AnotherComposition", {"counts the atoms '3 1' where the member has '2 2'"}},
  };
  return all;
}

struct Row {
  Road road;
  size_t code;
  size_t spoil;
};

const Code& code_of(const Row& r) { return codes()[r.code]; }
const Spoil& spoil_of(const Row& r) { return spoils()[r.spoil]; }
const char* road_name(Road r) { return r == Road::serial ? "Serial" : r == Road::parallel ? "Parallel" : "Split"; }

void PrintTo(const Row& r, std::ostream* os) {
  *os << road_name(r.road) << " " << code_of(r).name << " " << spoil_of(r).kind;
}

// Root reads a file whatever its mode: an unreadable row then runs as the
// user nobody (setpriv), or is left out where setpriv is missing.
bool can_run_unreadable() {
  return !OtherUser::needed() || std::system("command -v setpriv >/dev/null 2>&1") == 0;
}

// What can happen to what a run leaves, per road and code.
bool applies(const Row& r) {
  const Code& c = code_of(r);
  const std::string kind = spoil_of(r).kind;
  if (r.road == Road::parallel && c.icode != 1) return false;
  if (r.road == Road::split && c.split_job.empty()) return false;
  // A split job that has not left its outputs yet is waited for, not failed.
  if (r.road == Road::split && (kind == "missing" || kind == "one-missing" || kind == "collapse")) return false;
  // A split job's file that is there but cannot be read stops the collect,
  // framed, before anything changes: the collect removes the member files it
  // has read, and one recorded failed would take with it the output the
  // user still has to look at (SplitRestart.AMemberFileThatCannotBeRead...).
  if (r.road == Road::split && (kind == "dir-empty" || kind == "dir-file" || kind == "fifo" || kind == "unreadable"))
    return false;
  if (kind == "one-missing" && c.outputs.size() < 2) return false;
  if (kind == "collapse" && !c.kgrid) return false;
  // A direct VASP run makes no k-points (the user's KPOINTS or KSPACING):
  // only the parallel road's jobs take theirs from Kgrid.
  if (kind == "collapse" && c.icode == 1 && r.road != Road::parallel) return false;
  if (kind == "out-of-bounds" && !c.fractional) return false;
  if (kind == "unreadable" && !can_run_unreadable()) return false;
  // What a row says meets the code's reader on the serial road, and on the
  // split road a number, a remark, swapped species and the energy's stars
  // stand for all.
  const bool row_kind = kind == "nan" || kind == "huge" || kind == "stars" || kind == "d-exponent" ||
                        kind == "row-remark" || kind == "swapped-species" || kind == "foreign-species" ||
                        kind.starts_with("energy-");
  if (row_kind && r.road == Road::parallel) return false;
  if (row_kind && r.road == Road::split && kind != "nan" && kind != "row-remark" && kind != "swapped-species" &&
      kind != "energy-stars")
    return false;
  // One species (argon, silicon): nothing to swap.
  if (kind == "swapped-species" && (c.icode == 6 || c.icode == 9)) return false;
  // A code whose structure file holds its energy has its rows above; its
  // energy line is spoiled in that file.
  if (spoil_of(r).energy_file && c.outputs.size() < 2 && !kind.starts_with("energy-")) return false;
  if ((kind == "stress-unconverged" || kind == "no-stress-line" || kind == "collapse-scale") && c.icode != 1)
    return false;
  if (kind == "no-id-type" && c.icode != 9) return false;
  // GULP's dump with another composition (its rows' species moved).
  if (kind == "other-species" && c.icode != 3) return false;
  // GULP's reader reads a Fortran D exponent as the number it is and passes
  // over a "#" remark (GULP's own comment), and its energy line has rows of
  // its own (GulpStructures, Files.GulpBlocks...): the other kinds hold it.
  if (c.icode == 3 && (kind == "d-exponent" || kind == "row-remark" || kind.starts_with("energy-"))) return false;
  return true;
}

std::vector<Row> table() {
  std::vector<Row> rows;
  for (Road road : {Road::serial, Road::parallel, Road::split})
    for (size_t c = 0; c < codes().size(); ++c)
      for (size_t s = 0; s < spoils().size(); ++s)
        if (applies({road, c, s})) rows.push_back({road, c, s});
  return rows;
}

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += " " + x;
  return s;
}

// A run's outputs as spoil_output.py takes them: the spoiled one first.
std::vector<std::string> spoiled_first(std::vector<std::string> outputs, const Spoil& s) {
  if (s.energy_file && !outputs.empty()) std::rotate(outputs.rbegin(), outputs.rbegin() + 1, outputs.rend());
  return outputs;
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

// Runs veltris.x in dir, seeded; as `other` (nobody) where a row needs a user
// whom a folder's mode binds, which is handed the directory first.
testing_support::RunResult run_seeded(const TempDir& dir, const OtherUser* other = nullptr, unsigned seed = kSeed) {
  std::string program = testing_support::veltris_word();
  if (other) {
    other->hand_over(dir.path());
    // Open MPI (under lmp) keeps its session files where nobody may write them too.
    program = "OMPI_MCA_orte_tmpdir_base=" + sh_quote(dir.path()) + " " + OtherUser::as_user(sh_quote(other->exe()));
  }
  return run_command("cd " + sh_quote(dir.path()) + " && " + testing_support::seed_setting(seed) +
                     " PATH=/usr/bin:/bin:\"$PATH\" " + program + " 2>&1");
}

// Runs the split jobs of dir (jobs.sh).
testing_support::RunResult run_jobs(const TempDir& dir) {
  return run_command("cd " + sh_quote(dir.path()) + " && PATH=/usr/bin:/bin sh jobs.sh 2>&1");
}

// The lines of a run's output that are NOTICEs about a member.
std::vector<std::string> member_notices(const std::string& out) {
  std::vector<std::string> v;
  for (const auto& l : lines_of(out))
    if (l.find("NOTICE") != std::string::npos && l.find("member") != std::string::npos) v.push_back(l);
  return v;
}

class SpoiledOutput : public testing::TestWithParam<Row> {};

TEST_P(SpoiledOutput, FailsThatMemberAloneWithOneNoticeNamingTheFileAndWhy) {
  const Row row = GetParam();
  const Code& c = code_of(row);
  const Spoil& s = spoil_of(row);
  const std::string kind = s.kind;
  if (c.icode == 9) {
    ASSERT_EQ(std::system("command -v lmp >/dev/null"), 0) << "LAMMPS (lmp) is not installed";
  }
  if (c.icode == 6) {
    ASSERT_EQ(std::system("command -v cp2k >/dev/null"), 0) << "cp2k is not installed";
  }
  // A row whose file root could read runs as nobody, in a place made for
  // that user with copies of the stand-ins its jobs run.
  std::optional<OtherUser> other;
  if (kind == "unreadable" && OtherUser::needed()) other.emplace();
  const OtherUser* as = other ? &*other : nullptr;
  const std::string fakes = other ? other->copy(kFakes, "fakes").string() : kFakes;
  const auto local = [&fakes](std::string text) {
    const std::string from = quoted_start(kFakes), to = quoted_start(fakes);
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
      text.replace(at, from.size(), to);
    return text;
  };
  TempDir dir(other ? other->place() : fs::temp_directory_path());
  const int stages = kind == "collapse" || (kind == "collapse-scale" && row.road == Road::parallel) ? 2 : 1;
  std::string text = c.input + "ICode = " + std::to_string(c.icode) + "\nNumberOfLocalOptim = " + std::to_string(stages) + "\n";

  // The files the NOTICE must name: the structure file, or every output
  // when all are missing, as this road calls them for member 2.
  std::vector<std::string> named;
  testing_support::RunResult r;
  if (row.road == Road::split) {
    text += "Split = T\nCommand = true\n" + c.split_extra;
    dir.write("input.dat", text);
    for (const auto& [name, content] : split_files(c)) dir.write(name, content);
    auto first = run_seeded(dir, as);
    ASSERT_EQ(first.status, 0) << first.out;
    std::vector<std::string> outputs;
    for (const auto& o : spoiled_first(c.split_outputs, s)) outputs.push_back(with_i(o, "$i"));
    const std::string jobs = "for i in 1 2 3; do\nrm -rf j; mkdir j\n" + c.split_job + kSpoil + kind +
                             " 1 --member $i" + joined(outputs) + "\ndone\nrm -rf j\n";
    dir.write("jobs.sh", local(jobs));
    const auto ran = run_jobs(dir);
    ASSERT_EQ(ran.status, 0) << ran.out;
    named.push_back(with_i(spoiled_first(c.split_outputs, s)[0], "2"));
    const testing_support::FifoRelease release((dir.path() / named[0]).string());
    r = run_seeded(dir, as);
  } else {
    const auto outputs = spoiled_first(c.outputs, s);
    const std::string job = local(c.run + "; " + kSpoil + kind + " " + std::to_string(stages) + joined(outputs) + "\n");
    for (const auto& [name, content] : c.files(stages)) dir.write(name, content);
    dir.write("go.sh", job);
    if (row.road == Road::parallel) {
      // One job directory: members 1 to 3 run one after another in caldir1,
      // so that what member 2 left there meets member 3.
      text += "Parallel = T\nNumberOfParallel = 1\nCommand = sh ../go.sh\n";
      dir.write("machinefile", "n1\n");
    } else {
      text += "Command = sh go.sh\n";
    }
    dir.write("input.dat", text);
    if (kind == "missing") {
      for (const auto& o : c.outputs) named.push_back(o);
    } else {
      named.push_back(outputs[0]);
    }
    // A FIFO that is waited on after all is opened from here after a while,
    // so that such a run ends and fails its row instead of hanging.
    const std::string where = row.road == Road::parallel ? "caldir1/" : "";
    const testing_support::FifoRelease release((dir.path() / (where + outputs[0])).string());
    r = run_seeded(dir, as);
  }

  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;

  // Exactly one NOTICE about a member: member 2's, naming the file and the reason.
  const auto notices = member_notices(r.out);
  ASSERT_EQ(notices.size(), 1u) << r.out;
  const std::string& notice = notices[0];
  EXPECT_EQ(notice.rfind(" NOTICE: generation 1, member 2: ", 0), 0u) << notice;
  const std::string tail = "; it counts as a failed run (610612509)";
  EXPECT_TRUE(notice.size() > tail.size() && notice.compare(notice.size() - tail.size(), tail.size(), tail) == 0)
      << notice;
  for (const auto& f : named) EXPECT_TRUE(names_file(notice, f)) << "names " << f << ": " << notice;
  bool says = false;
  for (const auto& p : s.phrases) says = says || notice.find(p) != std::string::npos;
  EXPECT_TRUE(says) << "says '" << s.phrases[0] << "': " << notice;

  // Every record of member 2 says it failed, and member 3 was run.
  const auto energies = numbers_after(dir.read("results/struct.dat"), "Energy=");
  ASSERT_EQ(energies.size(), 3u) << dir.read("results/struct.dat");
  EXPECT_LT(std::abs(energies[0]), 1e5);
  EXPECT_EQ(energies[1], 610612509.0);
  EXPECT_LT(std::abs(energies[2]), 1e5) << "member 3 records a real energy";
  const std::string opt = dir.read("results/pso_opt_1");
  EXPECT_EQ(failed_lines(opt), 1) << opt;
  const auto sorted = lines_of(dir.read("results/pso_sor_1"));
  ASSERT_EQ(sorted.size(), 3u);
  EXPECT_EQ(failed_lines(dir.read("results/pso_sor_1")), 1);
  EXPECT_EQ(std::stod(sorted[2]), 610612509.0);
  if (row.road == Road::parallel) {
    const std::string record = dir.read("caldir1/opt");
    EXPECT_EQ(failed_lines(record), 1) << record;
    EXPECT_NE(failed_lines(lines_of(record).at(0)), 1) << "member 1's block comes first: " << record;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, SpoiledOutput, testing::ValuesIn(table()), [](const auto& info) {
  return std::string(road_name(info.param.road)) + "_" + code_of(info.param).name + "_" +
         spoil_of(info.param).label;
});

// Lines after a whole structure in member 2's structure file (empty lines, a
// remark, rows of numbers, the structure written twice), with five members
// so that a record taken from a neighbour's block shows. Every other
// member's records (struct.dat, pso_opt_1, pso_sor_1) are those of the same
// run without the extra lines; member 2 keeps its own energy too, or fails
// named by one NOTICE; a pick-up of the generation (PickUp = T, PickStep = 1)
// runs generation 2 (after the empty lines). On the serial road for every
// code (the real ones once), on the split road and with variable composition;
// with two stages, the lines after the structure of member 2's first stage
// (which the second goes on from); and in the split road's start file of
// member 2 (POSCAR_2, dftb.gen-2, ...: also a line of species names inserted
// in a POSCAR-form one), where every member's starting block is the plain
// run's and the collected generation is then picked up on the serial road.
enum class ExtraRoad { serial, split, vsc, stages, split_start };

struct Extra {
  const char* kind;   // spoil_output.py's name of it
  const char* label;  // the test name's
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

struct ExtraRow {
  ExtraRoad road;
  size_t code;
  size_t extra;
};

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

// The start file of split member $i that the collect reads for its starting
// block (empty: the code has no split road).
std::string split_start_file(const Code& c) {
  switch (c.icode) {
    case 1: case 5: case 7: return "POSCAR_$i";
    case 2: return "siesta.STRUCT_IN_$i";
    case 3: return "gulpinput_$i";
    case 4: return "pwscf_$i";
    case 6: return "cp2k.input_$i";
    case 8: return "dftb.gen-$i";
    default: return "";
  }
}

void PrintTo(const ExtraRow& r, std::ostream* os) {
  *os << extra_road_name(r.road) << " " << codes()[r.code].name << " " << extras()[r.extra].kind;
}

bool real_code(const Code& c) { return c.icode == 6 || c.icode == 9; }

bool extra_applies(const ExtraRow& r) {
  const Code& c = codes()[r.code];
  const std::string kind = extras()[r.extra].kind;
  // A line of species names belongs to a start file in the POSCAR form.
  if (kind == "species-line")
    return r.road == ExtraRoad::split_start && split_start_file(c).rfind("POSCAR_", 0) == 0;
  // GULP's split start file is read by GULP's own reader (a test of its own).
  if (r.road == ExtraRoad::split_start && c.icode == 3) return false;
  // Gaussian's later stages go on from its checkpoint, which the stand-in does
  // not keep; LAMMPS runs one stage.
  if (r.road == ExtraRoad::stages && (c.icode == 7 || c.icode == 9)) return false;
  if (r.road == ExtraRoad::split_start && split_start_file(c).empty()) return false;
  // Real codes take long: one row on each road (CP2K's Lennard-Jones runs are short).
  if (real_code(c)) return r.road != ExtraRoad::split && r.road != ExtraRoad::vsc && r.extra == 0;
  // Every kind of line meets every code's reader on the serial road; the split
  // and variable-composition roads hand the same file to the same reader, so
  // there two kinds stand for all: lines a reader could pass over (empty
  // ones) and lines that read as a structure (the structure written twice).
  if (r.road != ExtraRoad::serial && kind != "blank-lines" && kind != "twice") return false;
  if (r.road == ExtraRoad::stages || r.road == ExtraRoad::split_start) return true;
  if (r.road == ExtraRoad::split) return !c.split_job.empty();
  // A variable composition of MgO: not the Gaussian molecule.
  if (r.road == ExtraRoad::vsc) return c.icode != 7;
  return true;
}

std::vector<ExtraRow> extra_table() {
  std::vector<ExtraRow> rows;
  for (ExtraRoad road :
       {ExtraRoad::serial, ExtraRoad::split, ExtraRoad::vsc, ExtraRoad::stages, ExtraRoad::split_start})
    for (size_t c = 0; c < codes().size(); ++c)
      for (size_t e = 0; e < extras().size(); ++e)
        if (extra_applies({road, c, e})) rows.push_back({road, c, e});
  return rows;
}

// The text of `s` with every match of `re` replaced.
std::string replaced(const std::string& s, const char* re, const char* by) {
  return std::regex_replace(s, std::regex(re), by);
}

class ExtraLines : public testing::TestWithParam<ExtraRow> {
 protected:
  // Runs generation 1 in a new directory, with member 2's structure file
  // given `kind` ("" for none): the split road's jobs run between the two
  // calls of the program.
  void run_generation(TempDir& dir, const std::string& kind) {
    const ExtraRow row = GetParam();
    const Code& c = codes()[row.code];
    std::string text = replaced(replaced(c.input, "PopSize = 3", "PopSize = 5"), "MaxStep = 1\n", "");
    if (row.road == ExtraRoad::vsc)
      text = replaced(text, "NumberOfAtoms = 2 2", "NumberOfAtoms = 1 1") +
             "VSC = T\nMaxNumAtom = 6\n@CtrlRange\n1 3\n1 3\nVSCEnergy = -0.03 -0.03\n";
    const int stages = row.road == ExtraRoad::stages ? 2 : 1;
    text += "ICode = " + std::to_string(c.icode) + "\nNumberOfLocalOptim = " + std::to_string(stages) + "\n";
    // Two stages: the first stage's output gets the lines.
    std::string spoil = kind.empty() ? std::string("true") : kSpoil + kind + " " + std::to_string(stages);
    if (!kind.empty() && stages == 2) spoil += " --stage 1";
    if (row.road == ExtraRoad::split || row.road == ExtraRoad::split_start) {
      text += c.split_extra;
      dir.write("input.dat", text + "Split = T\nCommand = true\nMaxStep = 1\n");
      for (const auto& [name, content] : split_files(c)) dir.write(name, content);
      const auto first = run(dir);
      ASSERT_EQ(first.status, 0) << first.out;
      const bool outputs_spoiled = row.road == ExtraRoad::split && !kind.empty();
      if (row.road == ExtraRoad::split_start && !kind.empty()) {
        // Member 2's start file, before its job takes it.
        const auto spoiled = run_command("cd " + sh_quote(dir.path()) + " && " + spoil + " --member 2 " +
                                         with_i(split_start_file(c), "2") + " 2>&1");
        ASSERT_EQ(spoiled.status, 0) << spoiled.out;
      }
      std::vector<std::string> outputs;
      for (const auto& o : c.split_outputs) outputs.push_back(with_i(o, "$i"));
      dir.write("jobs.sh", "for i in 1 2 3 4 5; do\nrm -rf j; mkdir j\n" + c.split_job +
                               (outputs_spoiled ? spoil + " --member $i" + joined(outputs) : "true") +
                               "\ndone\nrm -rf j\n");
      const auto ran = run_jobs(dir);
      ASSERT_EQ(ran.status, 0) << ran.out;
      // The collected generation is picked up on the serial road.
      for (const auto& [name, content] : c.files(1)) dir.write(name, content);
      dir.write("go.sh", c.run + "\n");
      input_ = text + "Command = sh go.sh\n";
    } else {
      for (const auto& [name, content] : c.files(stages)) dir.write(name, content);
      dir.write("go.sh", c.run + "; " + spoil + (kind.empty() ? "" : joined(c.outputs)) + "\n");
      input_ = text + "Command = sh go.sh\n";
      dir.write("input.dat", input_ + "MaxStep = 1\n");
    }
    out_ = run(dir);
  }

  testing_support::RunResult run(const TempDir& dir) const {
    // A seed of which member 2 relaxes with every code.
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

TEST_P(ExtraLines, AfterAWholeStructureMoveNoOtherMembersRecord) {
  const ExtraRow row = GetParam();
  const Code& c = codes()[row.code];
  if (c.icode == 9) {
    ASSERT_EQ(std::system("command -v lmp >/dev/null"), 0) << "LAMMPS (lmp) is not installed";
  }
  if (c.icode == 6) {
    ASSERT_EQ(std::system("command -v cp2k >/dev/null"), 0) << "cp2k is not installed";
  }
  // The oracle: the same run, seeded alike, without the extra lines.
  TempDir plain;
  run_generation(plain, "");
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(out_.status, 0) << out_.out;
  const auto want = numbers_after(plain.read("results/struct.dat"), "Energy=");
  ASSERT_EQ(want.size(), 5u) << plain.read("results/struct.dat");
  ASSERT_LT(std::abs(want[1]), 1e5) << "member 2 of the plain run relaxes";
  // What the plain run says of its members (a stand-in may fail one).
  const auto plain_notices = member_notices(out_.out);

  TempDir dir;
  run_generation(dir, extras()[row.extra].kind);
  ASSERT_FALSE(HasFatalFailure());
  const auto r = out_;
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
  const auto got = numbers_after(dir.read("results/struct.dat"), "Energy=");
  ASSERT_EQ(got.size(), 5u) << dir.read("results/struct.dat");
  std::vector<std::string> notices;
  for (const auto& l : member_notices(r.out))
    if (std::find(plain_notices.begin(), plain_notices.end(), l) == plain_notices.end()) notices.push_back(l);
  // Member 2 keeps its own energy, or fails named by one NOTICE.
  const bool kept = got[1] == want[1];
  if (kept) {
    EXPECT_TRUE(notices.empty()) << r.out;
  } else {
    EXPECT_EQ(got[1], 610612509.0);
    ASSERT_EQ(notices.size(), 1u) << r.out;
    EXPECT_EQ(notices[0].rfind(" NOTICE: generation 1, member 2: ", 0), 0u) << notices[0];
  }
  for (int m : {0, 2, 3, 4}) EXPECT_EQ(got[m], want[m]) << "member " << m + 1 << "'s energy in struct.dat";

  const std::string plain_opt = plain.read("results/pso_opt_1");
  const std::string opt = dir.read("results/pso_opt_1");
  const std::string plain_sor = plain.read("results/pso_sor_1");
  const std::string sor = dir.read("results/pso_sor_1");
  // Every starting block is written from the structure the code was handed,
  // in the code's layout: the lines after a start file's structure, or the
  // species names inserted in it, are in none.
  if (row.road == ExtraRoad::split_start) {
    EXPECT_EQ(dir.read("results/pso_ini_1"), plain.read("results/pso_ini_1"));
  }
  if (kept) {
    // Every block is as the plain run wrote it, and so is the ranking.
    EXPECT_EQ(opt, plain_opt);
    EXPECT_EQ(sor, plain_sor);
  } else {
    // Member 2's block is a failed one, and every other block the plain run's.
    const auto a = lines_of(plain_opt), b = lines_of(opt);
    const size_t two = energy_line_index(a, 1, want[1]);
    const size_t three = energy_line_index(a, two + 1, want[2]);
    ASSERT_LT(three, a.size()) << plain_opt;
    ASSERT_GE(b.size(), a.size() - three + two + 1) << opt;
    EXPECT_EQ(std::vector<std::string>(b.begin(), b.begin() + two), std::vector<std::string>(a.begin(), a.begin() + two))
        << opt;
    EXPECT_EQ(failed_lines(b[two]), 1) << opt;
    EXPECT_EQ(std::vector<std::string>(b.end() - (a.size() - three), b.end()),
              std::vector<std::string>(a.begin() + three, a.end()))
        << opt;
    const auto ranked = lines_of(sor);
    ASSERT_EQ(ranked.size(), 5u) << sor;
    EXPECT_EQ(failed_lines(sor), failed_lines(plain_sor) + 1) << sor;
    EXPECT_EQ(std::stod(ranked[4]), 610612509.0) << sor;
    if (row.road != ExtraRoad::vsc) {
      // Ranked by energy: the plain run's values, member 2's among the failed.
      auto expect = want;
      expect[1] = 610612509.0;
      std::sort(expect.begin(), expect.end());
      for (size_t k = 0; k < 5; ++k)
        EXPECT_NEAR(std::stod(ranked[k]), expect[k], 6e-9 * std::max(1.0, std::abs(expect[k]))) << sor;
    }
  }

  // The generation is picked up as it stands, and generation 2 runs: once per
  // road and code, the equal pso_opt_1 above holding for the other kinds.
  // (The split road goes on by its own step file, when its collect has taken
  // generation 1. A GULP block carries no atom count: it is read as long as
  // its rows, its composition by their atomic numbers.)
  if (row.road == ExtraRoad::split || (row.extra != 0 && row.road != ExtraRoad::split_start)) return;
  dir.write("input.dat", input_ + "MaxStep = 2\nPickUp = T\nPickStep = 1\n");
  const auto picked = run(dir);
  ASSERT_FALSE(picked.timed_out);
  EXPECT_EQ(picked.status, 0) << picked.out;
  EXPECT_EQ(picked.out.find("ERROR"), std::string::npos) << picked.out;
  EXPECT_EQ(numbers_after(dir.read("results/struct.dat"), "Energy=").size(), 10u) << dir.read("results/struct.dat");
  EXPECT_EQ(lines_of(dir.read("results/pso_sor_2")).size(), 5u) << picked.out;
}

INSTANTIATE_TEST_SUITE_P(Table, ExtraLines, testing::ValuesIn(extra_table()), [](const auto& info) {
  return std::string(extra_road_name(info.param.road)) + "_" + codes()[info.param.code].name + "_" +
         extras()[info.param.extra].label;
});

// What GULP hands back, or is handed, beside the member's structure that is
// no atom of it: a core-shell model's dump lists a shell row after each
// shelled core (on the serial road over two stages, the second starting from
// the first's dump, and on the split road), and a split job's input takes the
// user's species and potential lines after its rows. Every record (struct.dat,
// pso_ini_1, pso_opt_1, pso_sor_1) is that of the same run without them, and
// no member is said to fail.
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
  } cases[] = {
      {"a core-shell dump, two stages", Road::serial, shells, "", ""},
      {"a core-shell dump, split", Road::split, "", "", "printf '" + shells + "' >> j/gulpinput\n"},
      {"species and potentials added to gulpinput_<i>", Road::split, "",
       "printf '" + users + "' >> gulpinput_$i\n", ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    auto generation = [&](TempDir& dir, bool added) {
      std::string text = replaced(c.input, "PopSize = 3", "PopSize = 4") + "ICode = 3\n";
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
      const std::string job = replaced(c.split_job, "\\(cd j", in_j.c_str());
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
    if (k.road == Road::serial) {
      // The shells were there: GULP's second stage was handed them.
      EXPECT_NE(dir.read("gulpinup").find(" shel "), std::string::npos) << dir.read("gulpinup");
    }
  }
}

// Leftovers at the program's own names. A job that leaves a directory or a
// FIFO at a name the program writes itself, before the Command (the code's
// inputs, the copies it goes back to) or after it (GULP's dumps cut down,
// Gaussian's energy, CP2K's re-boxed frame), fails that member alone with one
// NOTICE naming the file and what is there, and what it left is cleared
// before anything is written there. One that the program may not remove (a
// folder of mode 0555 inside it; the run as the user nobody, whom only root
// outranks) is moved aside under a name that says so, on the serial and the
// parallel road, and the next member runs in its place.
//
// The rows come from the program's own declaration of each code's member
// files (relax/memberfiles.h), so that a name added there is spoiled here:
// every name it writes holds a directory on one road, the parallel road's
// job directory for VASP (whose serial road waits seconds after each stage)
// and the serial road for every other code; a FIFO stands at each code's
// first input. The rows written out below add the kinds that need a name of
// their own (a folder that may not be removed, FIFOs at the conversions).
struct Leftover {
  Road road;
  size_t code;       // index into codes()
  std::string file;  // where member 2's job leaves it
  const char* kind;  // spoil_output.py's kind
};

std::vector<Leftover> declared_leftovers() {
  std::vector<Leftover> rows;
  for (size_t c = 0; c < codes().size(); ++c) {
    const int icode = codes()[c].icode;
    const auto road = icode == 1 ? Road::parallel : Road::serial;
    const auto* f = relax::member_files(icode, icode == 1 ? relax::MemberRoad::parallel : relax::MemberRoad::serial);
    if (!f) continue;
    for (const auto& name : relax::written_names(*f)) rows.push_back({road, c, name, "dir-file"});
    rows.push_back({road, c, f->inputs.at(0), "fifo"});
  }
  return rows;
}

std::vector<Leftover> leftovers() {
  static const std::vector<Leftover> named = {
      {Road::serial, 2, "gulpoutput", "dir-file"},       {Road::serial, 2, "gulpoutput", "fifo"},
      {Road::serial, 2, "gulpoutput1", "dir-file"},      {Road::serial, 2, "gulpoutput1", "fifo"},
      {Road::serial, 6, "genergy.dat", "dir-file"},      {Road::serial, 6, "genergy.dat", "fifo"},
      {Road::serial, 5, "cp2k.inp.opt", "dir-file"},     {Road::serial, 5, "cp2k.inp.opt", "fifo"},
      {Road::serial, 0, "CONTCAR", "dir-locked"},        {Road::parallel, 0, "CONTCAR", "dir-locked"},
      {Road::serial, 0, "CONTCAR_PSO", "dir-file"},      {Road::parallel, 0, "CONTCAR_PSO", "dir-file"},
      {Road::parallel, 0, "CONTCAR_PSO", "fifo"},
  };
  auto all = declared_leftovers();
  for (const auto& l : named) {
    const auto same = [&l](const Leftover& x) { return x.road == l.road && x.code == l.code && x.file == l.file && std::string(x.kind) == l.kind; };
    if (std::none_of(all.begin(), all.end(), same)) all.push_back(l);
  }
  return all;
}

void PrintTo(const Leftover& l, std::ostream* os) {
  *os << road_name(l.road) << " " << codes()[l.code].name << " " << l.file << " " << l.kind;
}

class LeftoverAtOwnName : public testing::TestWithParam<Leftover> {};

TEST_P(LeftoverAtOwnName, FailsThatMemberAloneAndIsClearedBeforeTheNextWrite) {
  const Leftover row = GetParam();
  const Code& c = codes()[row.code];
  const bool locked = std::string(row.kind) == "dir-locked";
  if (c.icode == 6) {
    ASSERT_EQ(std::system("command -v cp2k >/dev/null"), 0) << "cp2k is not installed";
  }
  // Root removes whatever a folder's mode says: a locked leftover is met as
  // the user nobody, and is left out where setpriv is missing. That user runs
  // copies of the program and the stand-ins, in a place made for it, never
  // what lies in the checkout it may not reach.
  const bool as_nobody = locked && OtherUser::needed();
  if (as_nobody && std::system("command -v setpriv >/dev/null 2>&1") != 0) GTEST_SKIP() << "no setpriv";
  std::optional<OtherUser> other;
  if (as_nobody) other.emplace();
  TempDir dir(other ? other->place() : fs::temp_directory_path());
  std::string run = c.run, spoil = kSpoil;
  if (other) {
    const std::string from = quoted_start(kFakes), mine = quoted_start(other->copy(kFakes, "fakes").string());
    for (std::string* t : {&run, &spoil})
      for (size_t at = t->find(from); at != std::string::npos; at = t->find(from, at + mine.size()))
        t->replace(at, from.size(), mine);
  }
  std::string text = c.input + "ICode = " + std::to_string(c.icode) + "\nNumberOfLocalOptim = 1\n";
  for (const auto& [name, content] : c.files(1)) dir.write(name, content);
  dir.write("go.sh", run + "; " + spoil + row.kind + " 1 '" + row.file + "'\n");
  if (row.road == Road::parallel) {
    text += "Parallel = T\nNumberOfParallel = 1\nCommand = sh ../go.sh\n";
    dir.write("machinefile", "n1\n");
  } else {
    text += "Command = sh go.sh\n";
  }
  dir.write("input.dat", text);
  const std::string where = row.road == Road::parallel ? "caldir1/" : "";
  const testing_support::FifoRelease release((dir.path() / (where + row.file)).string());
  const auto r = run_seeded(dir, other ? &*other : nullptr);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;

  const auto notices = member_notices(r.out);
  ASSERT_EQ(notices.size(), 1u) << r.out;
  EXPECT_EQ(notices[0].rfind(" NOTICE: generation 1, member 2: ", 0), 0u) << notices[0];
  EXPECT_TRUE(names_file(notices[0], row.file)) << notices[0];
  const std::string what = std::string(row.kind) == "fifo" ? "FIFO" : "irectory";
  EXPECT_NE(notices[0].find(what), std::string::npos) << notices[0];
  if (locked) {
    // Moved aside whole, under the first free name, and said so.
    EXPECT_NE(r.out.find("could not be removed (Permission denied), so it was moved aside to " + where +
                         "CONTCAR.left1"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(fs::is_directory(dir.path() / (where + "CONTCAR.left1/locked"))) << r.out;
  } else {
    // Cleared: nothing there, or the file a later member's run wrote.
    const auto st = fs::symlink_status(dir.path() / (where + row.file));
    EXPECT_TRUE(!fs::exists(st) || fs::is_regular_file(st)) << r.out;
  }

  const auto energies = numbers_after(dir.read("results/struct.dat"), "Energy=");
  ASSERT_EQ(energies.size(), 3u) << dir.read("results/struct.dat");
  EXPECT_LT(std::abs(energies[0]), 1e5);
  EXPECT_EQ(energies[1], 610612509.0);
  EXPECT_LT(std::abs(energies[2]), 1e5) << "member 3 records a real energy";
  EXPECT_EQ(failed_lines(dir.read("results/pso_opt_1")), 1) << dir.read("results/pso_opt_1");
  const auto sorted = lines_of(dir.read("results/pso_sor_1"));
  ASSERT_EQ(sorted.size(), 3u);
  EXPECT_EQ(failed_lines(dir.read("results/pso_sor_1")), 1);
  EXPECT_EQ(std::stod(sorted[2]), 610612509.0);
  if (row.road == Road::parallel) {
    EXPECT_EQ(failed_lines(dir.read("caldir1/opt")), 1) << dir.read("caldir1/opt");
  }
}

INSTANTIATE_TEST_SUITE_P(Table, LeftoverAtOwnName, testing::ValuesIn(leftovers()), [](const auto& info) {
  std::string file = info.param.file;
  for (char& ch : file)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  std::string kind = info.param.kind;
  for (char& ch : kind)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return std::string(road_name(info.param.road)) + "_" + codes()[info.param.code].name + "_" + file + "_" + kind;
});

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
    if (k.road == Road::parallel) {
      text += "Parallel = T\nNumberOfParallel = 1\nCommand = sh ../go.sh\n";
      dir.write("machinefile", "n1\n");
    } else {
      text += "Command = sh go.sh\n";
    }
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

// Split mode's collect copies each member's files in under the code's own
// working names and writes its conversions there. Whatever the user's jobs
// left at one of those names (a directory holding a file) is cleared and said
// so, and every member is collected: GULP's cut dump, Gaussian's energy file.
TEST(SplitCollect, ClearsWhatLiesAtItsWorkingNamesAndCollectsEveryMember) {
  const struct {
    size_t code;  // index into codes()
    const char* name;
  } cases[] = {{2, "gulpoutput"}, {6, "genergy.dat"}};
  for (const auto& k : cases) {
    const Code& c = codes()[k.code];
    SCOPED_TRACE(std::string(c.name) + " " + k.name);
    TempDir dir;
    dir.write("input.dat", c.input + "ICode = " + std::to_string(c.icode) +
                               "\nNumberOfLocalOptim = 1\nSplit = T\nCommand = true\n" + c.split_extra);
    for (const auto& [name, content] : split_files(c)) dir.write(name, content);
    const auto first = run_seeded(dir);
    ASSERT_EQ(first.status, 0) << first.out;
    dir.write("jobs.sh", "for i in 1 2 3; do\nrm -rf j; mkdir j\n" + c.split_job + "done\nrm -rf j\nmkdir " +
                             k.name + "\necho x > " + k.name + "/left\n");
    const auto ran = run_jobs(dir);
    ASSERT_EQ(ran.status, 0) << ran.out;
    const auto r = run_seeded(dir);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("      " + std::string(k.name) + ", left by an earlier run, is a directory: removed"),
              std::string::npos)
        << r.out;
    const auto energies = numbers_after(dir.read("results/struct.dat"), "Energy=");
    ASSERT_EQ(energies.size(), 3u) << dir.read("results/struct.dat");
    for (double e : energies) EXPECT_LT(std::abs(e), 1e5) << r.out;
  }
}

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
    const std::string text = replaced(c.input, "MaxStep = 1\n", "") + "ICode = " + std::to_string(c.icode) +
                             "\nNumberOfLocalOptim = 1\n" + c.split_extra;
    dir.write("input.dat", text + "Split = T\nCommand = true\nMaxStep = 1\n");
    for (const auto& [name, content] : split_files(c)) dir.write(name, content);
    const auto first = run_seeded(dir);
    ASSERT_EQ(first.status, 0) << first.out;
    dir.write("jobs.sh", "for i in 1 2 3; do\nrm -rf j; mkdir j\n" + c.split_job + "done\nrm -rf j\n");
    const auto ran = run_jobs(dir);
    ASSERT_EQ(ran.status, 0) << ran.out;
    const std::string start = with_i(split_start_file(c), "2");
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
