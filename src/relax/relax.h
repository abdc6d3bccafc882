// Local optimisation of a generation: the driver, the per-structure dispatch on
// ICode, the per-generation result files and the interfaces of the external
// codes that are built here (VASP, GULP, Gaussian, LAMMPS).
//
// Indexing: member numbers passed between these routines are 1-based, as the
// user sees them in "run istruct=" and in the result files; the population
// arrays are 0-based (member i is structmodule::t_gstruct[i - 1]).
#pragma once
#include <array>
#include <optional>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/geometry.h"
#include "relax/resultfiles.h"

// The values of ICode.
enum external_code : int {
  code_vasp = 1,
  code_siesta = 2,
  code_gulp = 3,
  code_pwscf = 4,
  code_castep = 5,
  code_cp2k = 6,
  code_gaussian = 7,
  code_dftbplus = 8,
  code_lammps = 9,
  code_xyz = 10,
};

// The name of the code ICode `icode` runs, as messages and README write it
// ("PWscf", "DFTB+"); "unknown" for no code.
inline const char* code_title(int icode) {
  static const char* const kNames[] = {"",     "VASP",     "SIESTA", "GULP",   "PWscf", "CASTEP",
                                       "CP2K", "Gaussian", "DFTB+",  "LAMMPS", "XYZ"};
  return icode >= code_vasp && icode <= code_xyz ? kNames[icode] : "unknown";
}

// Driver, dispatch, collection and archive.
// The runs that take the place of the member-by-member relaxation in some
// modes; their areas sit above this one and hand them in: the writer of one
// member's input set for the user's own jobs (split and parallel modes) and
// the band-gap design and TCO workflows.
struct generation_runs {
  void (*write_member_inputs)(int icode, int i) = nullptr;
  void (*band_edge)(int step, int icode) = nullptr;
  void (*tco)(int step, int icode) = nullptr;
};
// Relaxes every member of generation step with the external code of ICode, or
// hands the generation to the run of its mode; a run the mode needs and that
// is not given stops the program naming it.
void runmode(int step, const generation_runs& runs = {});
// Reads the results of generation step back into the population.
void readoptdata(int step, int icode);
// In split mode the start that writes generation step's inputs is not the
// one that collects them: what each member's record says of how it was made
// (space group, generation type, starting volume) is written to
// results/split_members_<step> by the first and read back by the second,
// which fills the members' fields from it. A file that is missing or does
// not hold exactly those values of every member (one line each: a space group
// of 0 to 230, a generation type the program has, a volume above 0) fills
// nothing: a NOTICE names it, and the records of that generation say the
// values are unknown. One that is there but cannot be read is a framed error.
void restore_split_members(int step);
// The file of those values for generation step (results/split_members_<step>).
std::string split_members_file(int step);
// True when the records of generation step cannot say how its members were made.
bool split_members_unknown(int step);
// Appends generation step to the result files of results/. With `records`
// false (a picked-up generation whose records the archive already holds) only
// the optimised volumes are set, as the records would set them.
void writedata(int step, bool records = true);
void writefiles(int step, int i, int icode);
// Members whose run (any stage of it) ended at its time limit, counted since
// the start (writefiles counts the serial road's, add_members_cut the jobs'
// of the parallel road): a caller that compares the count before and after
// a generation knows how many of its members were cut short.
long members_cut();
void add_members_cut(long n);

// VASP.
void writevasp(int nsp, const std::vector<int>& ele_num, int& natom,
               const std::vector<std::string>& symbols, const base::Mat3& lat,
               const std::vector<base::Vec3>& tau);
void vasprun();
// The last vasprun failed the member: a stage left no output, or none that
// can be read, or no structure to go on from (each said in a NOTICE).
bool vasprun_failed();
void shscriptvasp(int step);
void readvasp(int step);

// GULP.
void writegulp(int natom, const std::vector<int>& atomictype, const base::Mat3& lat,
               std::vector<base::Vec3>& pos);
void gulprun();
void shscriptgulp(int step);
void readgulp(int step);
// Steps over one block of a GULP result file (with its energy line when
// `optimised`), as many atoms as it has rows; false when the block is not
// whole: its rows are not followed by the end of the file or the next block.
// `whole` of `lines` end with a line end (a file cut inside its last line has
// one fewer).
bool gulp_result_block(const std::vector<std::string>& lines, size_t whole, size_t& at, bool optimised);
namespace relax {
// Why the GULP input `path` (a split job's gulpinput_<i>) holds no structure
// of a member: its structure part does not read (the lines after its rows
// are the user's), or its rows do not stand species by species in the order
// of NameOfAtoms; nullopt when it holds one.
std::optional<std::string> gulp_input_fault(const std::string& path);
}  // namespace relax

// Gaussian.
void writegaussian(int nsp, const std::vector<int>& counts, int natom,
                   const std::vector<std::string>& symbols, const base::Mat3& lat,
                   const std::vector<base::Vec3>& pos);
void gaussianrun();
void convertgautovasp();
void writegaussian2();
void shscriptgaussian(int step);
void readgaussian(int step);

// LAMMPS.
void writelammps(int i);
void lammpsrun();
void shscriptlammps(int step);
void readlammps(int step);

// Monkhorst-Pack division counts of a lattice (rows = vectors) for the k-point
// spacing Kgrid(1) in stage 1 and Kgrid(2) in later stages.
void getkpoints(const base::Mat3& lat, int& k1, int& k2, int& k3, int stage);
// One axis of the stepping rule: the division count for a reciprocal length
// (with its 2 pi) and a spacing (without it), and the spacing it reaches.
void kmfind(double spacing, double length, double& achieved, int& count);

namespace relax {
// No code runs a grid of more divisions than this along a vector of the cell.
inline constexpr int kMostKgridDivisions = 1000;
// The division counts of the stepping rule along the three reciprocal vectors
// of `lat` (rows) for a spacing, before any cut.
std::array<int, 3> kgrid_divisions(const base::Mat3& lat, double spacing);
// One rule for every road that makes k-points from Kgrid: a positive spacing
// (value `which` of Kgrid) that gives more than kMostKgridDivisions divisions
// along a vector of `lat` stops the run with a framed error naming 'Kgrid'
// and `whose` cell. A spacing that is not positive means none (one division).
void check_kgrid_divisions(const base::Mat3& lat, double spacing, int which, const std::string& whose);
// The spacings are the user's: before a generation's first member runs (or
// its split-mode inputs are written), every member's starting cell (as the
// program drew it) is held by that rule to each Kgrid value the code's stages
// make their grids with (PWscf: the second in every stage; DFTB+: the first,
// then the second; split mode: the first stage's), and a value no grid can be
// made of stops the run naming the member and the stages. Codes that make no
// grid of Kgrid, the parallel road (judged where it starts) and FixCell runs
// are not judged here.
void check_starting_kgrids(int step);
// A cell a code printed (`file`, after stage `stage`) that the next stage's
// Kgrid value `which` would give too many divisions is that member's fault
// alone: the reason it fails, in the words every road uses; nullopt when its
// grid can be made (or FixCell uses none).
std::optional<std::string> printed_cell_kgrid_fault(const base::Mat3& lat, int which, const std::string& file,
                                                    int stage);
}  // namespace relax
void dot(double x1, double y1, double z1, double x2, double y2, double z2, double& s);
void cross(double x1, double y1, double z1, double x2, double y2, double z2, double& cx,
           double& cy, double& cz);

namespace relax {

// Layouts shared by the run writers and the split-mode writers.
// A POSCAR: " " + title, "1.0", free rows, the counts (in I<count_width>, or
// free format when 0), then "Direct" and free rows, or with `fixed` the
// selective-dynamics form (an atom without a mark moves freely).
std::string poscar_text(const std::string& title, const std::vector<int>& counts, int count_width,
                        const base::Mat3& lat, const std::vector<base::Vec3>& pos, int natom,
                        const std::vector<char>* fixed);
// A GULP geometry: the keyword line, the cell, fractions reduced into [0, 1)
// in `pos`; with `fixed` the cell flags and one flag field per atom.
std::string gulpinput_text(const std::string& keyword, int natom, const std::vector<int>& atomictype,
                           const base::Mat3& lat, std::vector<base::Vec3>& pos, const std::vector<char>* fixed);
// gulpoutput1 and gulpoutput (the structure of the dump) from gulpopt.
void gulp_cut_dump();
// One (A3,F12.6,2X,F12.6,2X,F12.6) line per atom, species by species, the
// Cartesian coordinates fractional times lattice (rows are the vectors).
std::string xyz_atom_lines(int nsp, const std::vector<int>& counts, const std::vector<std::string>& symbols,
                           const base::Mat3& lat, const std::vector<base::Vec3>& pos);

// The first frame of a LAMMPS dump when it is a whole frame of natom atoms
// (every box bound and atom line complete and numeric): the cell the
// converter read_lammps.py makes of the box, and the scaled positions as
// LAMMPS printed them, before any wrapping into the cell (counts: natom), in
// the order of the atom ids whatever order the rows stand in. With types
// (atom id k's type at k - 1) each row's type is checked against its id's.
// A dump without id and type columns, or whose ids or types are not those of
// the data file, is none either, and `why` then says so (it is left as it is
// for a frame that is not whole). Its converter otherwise falls back to the
// starting structure.
std::optional<PoscarBlock> lammps_dump_frame(const std::string& path, int natom,
                                             const std::vector<int>* types = nullptr, std::string* why = nullptr);
bool lammps_dump_holds_frame(const std::string& path, int natom);

// Pauses between the steps of a VASP or Gaussian run are whole seconds (they
// give shared file systems time to settle). Tests switch them off, in the
// process with set_pauses or for a whole program run with VELTRIS_PAUSES=0 in
// its environment (unset, empty or 1: pauses; any other value stops the start
// with a framed error naming VELTRIS_PAUSES).
void set_pauses(bool on);
void pauses_from_environment();
void pause_seconds(int seconds);

// A run's names and stages (relax/memberfiles.h).
struct MemberFiles;
struct MemberStages;

// How the user's Command ended in one stage of a member's run.
struct CommandEnd {
  int status = 0;    // its exit status (128 + n when signal n ended it), as base::run_in_group reports it
  bool cut = false;  // ended at the time limit
};
// Runs the user's Command for one stage of the current member: with `limit`
// under that many seconds (base::rvasp: VASP and Gaussian, under MaxTime),
// otherwise under the run bound (base::run_external).
// What the program wrote at the inputs of `written` (by default the ICode's
// member files) is kept, for a judge that finds one spoiled to put back.
CommandEnd run_code_command(std::optional<int> limit = std::nullopt, const MemberFiles* written = nullptr);

// How a run that left outputs missing is said: "<missing> is missing after
// <when>: the run ended with exit status 1 without writing it" ("are" and
// "them" when `many`; "the run was ended by signal 9 (SIGKILL) before writing
// it", "the run was ended at the time limit, MaxTime = <s> s, before writing
// it"). One sentence for a member's stage and a transition path's NEB job.
std::string missing_after_run(const std::string& missing, bool many, const std::string& when, const CommandEnd& end);
// How the run ended, in those words: "ended with exit status 1", "was ended by
// signal 9 (SIGKILL)", "was ended at the time limit, MaxTime = <s> s".
std::string run_ending(const CommandEnd& end);
// How outputs that are there but hold nothing are said: "<empty> is empty
// after <when>: <how>" ("are" when `many`).
std::string empty_after_run(const std::string& empty, bool many, const std::string& when, const std::string& how);

// What the judge of a stage found of the current member's run.
enum class RunVerdict {
  usable,      // the stage left what the code's reader takes
  missing,     // it left none of it (VASP: not both of OUTCAR and CONTCAR)
  unreadable,  // one of it is there but cannot be read
  empty,       // one it needs is there but holds nothing
  no_kgrid,    // a stage left a cell that no k-point grid of the next stage fits
  cut,         // it was ended at MaxTime, and the code's cut run fails its member (not VASP, Gaussian)
  not_carried, // a stage before the last left a structure that the next cannot go on from
};
// Judges, right after a stage that `f` and `s` declare (a code's member
// stage, or a stage of a run that is no member's relaxation: a TCO stage,
// the band-edge run) and before anything reads them, the outputs of the
// stage that its reader takes
// (OUTCAR and CONTCAR, siesta.out and siesta.STRUCT_OUT, gulpopt, out.pw,
// castep.castep and castep-out.cell, out.cp2k and cp2k-pos-1.xyz, gsoutput,
// detailed.out and geom.out.gen, log.lammps and relax.lammpstrj). One that is
// there but cannot be read (a directory in its place, no read permission, a
// FIFO or a device), or a missing or empty one that the stage had to leave,
// fails the member alone: a NOTICE names it with the file and the reason, or
// with the missing or empty files and how the Command ended, and false is
// returned; the runner
// then runs no further stage and reads none of them, and its appender records
// the failure (run_verdict). What is left under an output's name that is no
// file is removed, saying so, before the next member runs.
// The last stage (`last_stage`) must leave every output; a stage before it
// only what the next stage goes on from (the structure the code printed;
// nothing for GULP and Gaussian, which go on from their input and checkpoint).
// A stage ended at MaxTime fails its member the same way, naming the stage
// and the limit, for every code but VASP and Gaussian (whose cut runs their
// result scripts judge): a cut stage fails the member unless `s` is timed.
// The stage is named in its NOTICE as `when` ("stage 2", "the INCAR_scf stage").
bool stage_outputs_usable(const MemberFiles& f, const MemberStages& s, const std::string& when,
                          const CommandEnd& end, bool last_stage);
// The same judge of the outputs a job of the user's left for the current
// member (split mode), under the names the job gave them: every one is
// needed, and an empty one fails the member with a NOTICE naming it (false).
bool job_outputs_usable(const std::vector<std::string>& outputs);
// Judges the cell that stage `stage` of the current member's run left in
// `file` before the next stage makes its grid of Kgrid value `which`: one no
// grid fits fails the member alone with a NOTICE (printed_cell_kgrid_fault),
// and false is returned; the runner runs no further stage and its appender
// records the failure with the structure handed to the code.
bool printed_cell_usable(const base::Mat3& lat, int which, const std::string& file, int stage);
// Fails the current member's run for what stage `stage` left in `file` for
// the next stage to go on from (`why`: "ends inside a line, so the run
// stopped while writing it"), with a NOTICE naming the file and the stage; its
// appender then reads nothing of the run (RunVerdict::not_carried) and
// records the failure with the structure handed to the code. An empty `why`:
// the NOTICE was given already (a row's, naming the file and the stage).
void note_not_carried(const std::string& file, int stage, const std::string& why);
// The words of that NOTICE: "<file> of stage 1, which stage 2 would go on
// from, <why>".
std::string not_carried_text(const std::string& file, int stage, const std::string& why);
// The verdict on the current member's run since it started (usable until a
// stage is judged otherwise); start_member_run sets it back.
RunVerdict run_verdict();
void start_member_run();

}  // namespace relax
