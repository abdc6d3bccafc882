// Every name a run of an external code uses in its run directory, declared
// once per code and road: the inputs the program writes there, the outputs of
// the code that are read, the names the program writes itself from those
// outputs, and the code's working files that nothing reads. Clearing before a
// run, judging after it, the NOTICE's file name, the names handed to the
// helper scripts and the tests' spoiled-output rows all come from here, never
// from a second list kept by hand.
//
// A run that is no member's relaxation (the band-edge and TCO stages, a
// surface candidate's relaxation, the images of a NEB job) declares its names
// in the same form, a MemberFiles of its own, and is cleared and judged by the
// same functions (clear_run_names, run_fault).
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "relax/relax.h"

namespace relax {

// Where a member's files are met: its own run in the working directory, a
// job directory of the parallel road (caldir<k>), split mode's collect,
// which copies each member's files in under the code's working names, or a
// surface search's candidate directory.
enum class MemberRoad { serial, parallel, split, surface };

struct MemberFiles {
  // The program writes these before the Command (the member's structure, the
  // stage inputs, the copies it goes back to) and reads some of them again
  // after it. A run that leaves something that is no file at one of them
  // fails that member alone; what it left is cleared and the program's own
  // file put back.
  std::vector<const char*> inputs = {};
  // What the code's run leaves that the program reads, judged after every
  // stage before anything reads it: the file its energy is read from, the
  // file its relaxed structure is read from (the same name where one file
  // holds both), and any further outputs (a run that is no member's
  // relaxation names all it reads here).
  const char* energy = nullptr;
  const char* structure = nullptr;
  std::vector<const char*> outputs = {};
  // Those outputs, by name, that a stage before the last must leave for the
  // next one to go on from; the last stage needs every output.
  std::vector<const char*> carried = {};
  // What the program (or a helper script it runs) writes from the outputs
  // after the Command: their conversions. Judged as `inputs`.
  std::vector<const char*> converted = {};
  // What the code leaves that nothing reads (its restart and scratch files):
  // cleared, never judged.
  std::vector<const char*> working = {};
  // The file in which the code prints its own error line, and how such a
  // line starts ("ERROR"): a member that fails quotes it. Null for none; a
  // log without a mark is quoted by its first line that is not blank.
  const char* error_log = nullptr;
  const char* error_mark = nullptr;
  // Where the code prints its error in a box of its own (CP2K's abort), its
  // reader: the message of the file at the path given, in place of the
  // line error_mark starts; nullopt where the file says none.
  std::optional<std::string> (*error_reader)(const std::string& path) = nullptr;
  // The file in which a check the Command runs after the code writes why it
  // refused the run's result, which it then keeps from the energy file's
  // name: a needed output missing beside a reason there is the check's
  // refusal, said first with that reason (its first line that is not blank),
  // never a run that ended without writing it. Null for none.
  const char* refusal = nullptr;
  // The name under which that check reads the code's listing: a needed
  // output missing while a file stands there, and no refusal, is a Command
  // that ended without its check passing the listing on (the code failed,
  // or the check did); the NOTICE points to that listing.
  const char* unchecked = nullptr;
  // Where the code ends every run it finishes with a line of its own (CP2K's
  // "PROGRAM ENDED AT"), the reader of that listing: what it says of a
  // listing whose last run stops short of that line ("ends before CP2K
  // finished ..."), a code that was killed (a signal, no memory left), so the
  // NOTICE sends the user to the code, not to the check; nullopt where the
  // listing ends as a finished run does.
  std::optional<std::string> (*unfinished_reader)(const std::string& path) = nullptr;
  // What a run that is no stage of a member's relaxation is called in a
  // NOTICE ("band-edge run": "DOSCAR is missing after the band-edge run").
  const char* run = nullptr;
  // Outputs read only when the run left them: judged only when there.
  std::vector<const char*> read_if_there = {};
  // Names the run may go on from (a wavefunction an earlier run left): a
  // file there is kept, anything else is cleared.
  std::vector<const char*> kept = {};
  // Split mode: the input the program writes for each member's job, named as
  // here with the member number after `job_mark` ("POSCAR" gives POSCAR_2,
  // "dftb.gen" with '-' gives dftb.gen-2); the job leaves each output the
  // program reads under that output's name numbered the same way. The collect
  // copies in each of these job files whose name is among the inputs or the
  // outputs read.
  const char* job_input = nullptr;
  char job_mark = '_';
  // Split mode: the code's whole input of each member, where the program
  // writes one beside the job input for the job to run as it is (PWscf's
  // header with the member's own counts, Gaussian's route with its atoms,
  // CASTEP's cell, DFTB+'s control file with the member's k-points),
  // numbered as the job input. The collect reads nothing of it.
  const char* job_whole_input = nullptr;
  // The helper scripts the program writes at start and runs for the run,
  // there (their names are the program's, as its inputs are): after the run
  // anything but a file at one of them (a FIFO, which would hold the
  // interpreter forever, a directory, a link to a file it would run in the
  // script's place) fails that member alone, and the program's script is put
  // back.
  std::vector<const char*> scripts = {};
  // Of the inputs, the one that holds the member's start in the POSCAR form
  // for the scripts that read it; null where none does.
  const char* poscar_start = nullptr;
  // Of the inputs, by role (null where the run has none): the one that holds
  // the member's structure as the code reads it, the copy of it the program
  // keeps of a stage's start to go back to ("pwscf.bak" beside "pwscf"), the
  // code's settings that each stage takes from its template (INCAR from
  // INCAR_<k>), and the k-point grid the program writes (KPOINTS).
  const char* structure_input = nullptr;
  const char* structure_copy = nullptr;
  const char* settings_input = nullptr;
  const char* kpoints_input = nullptr;
  // The parallel road: a relaxed structure that the program refuses after
  // the jobs (atoms that overlap) is kept under results/ with this name and
  // the generation and the member after it ("CONTCAR" gives
  // results/CONTCAR_2_3; ".2", ".3", ... after it where that is taken), and
  // its NOTICE names that copy: by then the code's own output in the job
  // directory holds the last member's structure, and a pick-up removes the
  // job directories.
  const char* judged_copy = nullptr;
};

// The declaration of ICode `icode` on `road`; null for a code that does not
// take that road (or no code).
const MemberFiles* member_files(int icode, MemberRoad road = MemberRoad::serial);

// Split mode: member i's job files of ICode `icode`, named from its split
// declaration (none for a code that takes no split road): each as the pair
// (the working name the collect copies it in under, the member's file), the
// job input first, then the outputs read: ("POSCAR", "POSCAR_2"),
// ("OUTCAR", "OUTCAR_2"), ...; and the member's files alone, the input
// written for the user's job apart from the outputs the job must leave.
struct JobFiles {
  std::vector<std::pair<std::string, std::string>> named;
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
};
JobFiles job_files(int icode, int i);

// Every output of a declaration that the program reads, each once: the
// energy file, the structure file, then `outputs`.
std::vector<const char*> read_outputs(const MemberFiles& f);

// Every name of a declaration: inputs, outputs, read_if_there, converted,
// working, kept.
std::vector<std::string> all_names(const MemberFiles& f);
// The names the program writes there: inputs and converted.
std::vector<std::string> written_names(const MemberFiles& f);

// Whether something that is no regular file (nor a link) stands at `path`.
bool no_file_at(const std::string& path);

// Takes away what stands at `path` when it is no file (a directory, even one
// holding files, a FIFO, ...): removed whole, or, where something in it may
// not be removed, moved aside to the first free "<path>.left<k>". A line
// says so, as left by `after`. Nothing else is ever removed.
void clear_leftover(const std::string& path, const std::string& after);
// The same for every name of `f`, each under `dir` ("" for the working
// directory); its helper scripts are put back (put_back_scripts).
void clear_member_names(const MemberFiles& f, const std::string& after, const std::string& dir = "");
// Removes a link at a kept name of `f` under `dir` (the link alone, never
// what it leads to): a run goes on only from a file an earlier run left, and
// a code would write through a link into what it leads to, outside the run.
void clear_kept_links(const MemberFiles& f, const std::string& dir = "");
// Clears the names of `f` under `dir` before its run, so that nothing of an
// earlier run is judged or read as this one's: what the run writes (outputs,
// read_if_there, converted, working) goes whatever it holds, a file silently;
// at the other names (inputs, kept) only what is no file, as clear_member_names,
// and a link at a kept name (clear_kept_links).
void clear_run_names(const MemberFiles& f, const std::string& after, const std::string& dir = "");
// What stands at `path` that no file the program writes can take the place
// of without taking it away whole: anything that is no file and no link (a
// folder, even an empty one, a FIFO, ...), or a link that leads to something
// that is no file (a folder, a FIFO). Worded "is a directory", "is a link to
// a FIFO (named pipe), not a regular file (pipe)". nullopt for nothing
// there, a file, a link to one, or a link that leads nowhere: those a
// program's file replaces (never written through).
std::optional<std::string> no_file_kind(const std::string& path);
// Refuses the start, framed and before anything is written, where something
// no_file_kind names stands at `name` in the working directory: `why` says
// who writes or clears that name and how ("every member's run (ICode 9)
// clears that name before it runs, taking what stands there for an earlier
// run's output"), and the program removes nothing there that is no file.
void refuse_no_file_at(const std::string& name, const std::string& why);
// The outputs read of ICode `icode`'s serial declaration, removed from the
// working directory (silently): what a stage that goes no further leaves
// must not be judged as its result.
void clear_stage_outputs(int icode);

// Clears every name of `f` in the working directory whatever it holds (split
// mode's collect copies each member's files in under them): a file goes
// silently, anything else as clear_leftover, as left by an earlier run.
void clear_working_names(const MemberFiles& f);

// What stands at `path` where one of the program's helper scripts belongs,
// when it is not that script: "it is a FIFO (named pipe), not a regular
// file", "it is a directory", "it is a link to /elsewhere/getes.py, not the
// program's script", and, where the program wrote its script there, a file
// of other text ("it is empty", "it holds other text":
// base::program_script_changed). Nothing there is no fault (the script is
// put back all the same). Opens nothing that could block.
std::optional<std::string> script_left_spoiled(const std::string& path);
// The first script of `f` (under `dir`) that its run left spoiled, with
// what is there.
std::optional<std::pair<std::string, std::string>> scripts_left_spoiled(const MemberFiles& f,
                                                                       const std::string& dir = "");
// Puts the program's own script back at each script name of `f` under `dir`
// that holds anything else (another text too: script_left_spoiled) or
// nothing; a line says what was there, as left by `after`.
void put_back_scripts(const MemberFiles& f, const std::string& after, const std::string& dir = "");

// The names of the files of the run that the helper script `script` serves
// (a code's member run, or another run that reads a code's files: a NEB
// image, the parallel road's job directory, a surface candidate's stages),
// as Python lines that the program writes into the script in place of its
// line "#@memberfiles" (one source of the names): the declaration's INPUTS,
// OUTPUTS, CONVERTED and WORKING, and by role ENERGY_FILE, STRUCTURE_FILE,
// CONVERTED_FILE (the first conversion), STRUCTURE_INPUT, STRUCTURE_COPY,
// START_FILE (poscar_start), SETTINGS_INPUT and KPOINTS_INPUT, None for a
// role the run has none for. A script that serves the runs of several codes
// takes each one's names under the code's prefix (VASP_STRUCTURE_FILE).
// nullopt for a script that serves no run. A script that runs a surface
// candidate's stages itself (surface_run.py) takes them from their
// declaration too: <prefix>STAGES, STAGE_TEMPLATES and CARRIED.
std::optional<std::string> script_member_names(std::string_view script);

// The first name the program writes of `f` (under `dir`) at which a run left
// something that is no file, with what is there ("it is a directory"); the
// judge then fails the member "cannot write <name>, which its run left
// behind: <kind>".
std::optional<std::pair<std::string, std::string>> written_name_left_spoiled(const MemberFiles& f,
                                                                            const std::string& dir = "");

// What a run declared by `f` left under `dir` ("" for the working directory),
// judged before anything reads it. Names are as under `dir`.
struct OutputsSeen {
  // The first name the program writes at which the run left something that
  // is no file, with what is there ("it is a directory").
  std::optional<std::pair<std::string, std::string>> written_spoiled;
  // The first helper script at which the run left anything but the
  // program's script (another text too), with what is there.
  std::optional<std::pair<std::string, std::string>> script_spoiled;
  // Outputs there that cannot be read as files: "<path>: <why>" ("Is a
  // directory", "it is a FIFO (named pipe), not a regular file").
  std::vector<std::string> unreadable;
  // Outputs not there (every one of `outputs`, needed or not), and whether
  // one of them was needed.
  std::vector<std::string> missing;
  bool needed_missing = false;
  // Needed outputs there that hold nothing.
  std::vector<std::string> empty;
};
// `last_stage`: every output is needed; otherwise only the carried ones.
OutputsSeen outputs_seen(const MemberFiles& f, const std::string& dir = "", bool last_stage = true);

// Why the run declared by `f` left no result under `dir`, in the words of
// its NOTICE: what it left at one of the program's helper scripts ("its run
// left something else at the helper script getes.py: it is a directory"),
// else what the program would write that is now no file ("cannot write
// <name>, which its run left behind: <kind>"), else the first output that
// cannot be read ("cannot read DOSCAR: Is a directory"), else the needed
// outputs missing after `when` ("stage 2", "the band-edge run") with how the
// run ended (or, where the check after the code left its reason in
// `refusal`, "the check after stage 1 refused its result: out.cp2k.refused
// says: ..."), else the needed ones empty; where the code printed an error
// line, it is quoted. nullopt when none of that holds.
struct RunFault {
  RunVerdict verdict;
  std::string why;
  bool written_spoiled = false;  // a name the program writes
  bool script_spoiled = false;   // a helper script's name
};
std::optional<RunFault> run_fault(const MemberFiles& f, const std::string& dir, const std::string& when,
                                  const CommandEnd& end, bool last_stage = true);

// Judges, right after the run `f` declares (named by f.run) in the working
// directory and before anything reads its outputs, those of the current
// member: a fault fails the member alone, with a NOTICE naming it, the file
// and why (false); what is then left under one of its names that is no file
// is taken away, saying so, and a helper script spoiled put back.
bool run_outputs_usable(const MemberFiles& f, const CommandEnd& end);

// After a member's record is written: a failed one that no NOTICE named yet
// is named now, with the outputs of `f` (every failed member gets one).
void say_unsaid_failure(const MemberFiles& f);
// The same for the member named `who` whose record is `failed` or not.
void say_unsaid_failure(const MemberFiles& f, const std::string& who, bool failed);

// The code's own error line in its error log (the first line that starts
// with its mark, or without a mark the first that is not blank, trimmed),
// when the log is a regular file that holds one.
std::optional<std::string> code_error_line(const MemberFiles& f, const std::string& dir = "");

// ---- A member's stages ----
// The one stage loop (relax/stageloop.h) runs every code's stages: it builds
// the stage's input, then clears what the stage writes, runs the Command,
// judges the stage and carries to the next. The runs that are no member's
// relaxation (the TCO workflow's stages, the band-edge run) declare each of
// their stages in the same form beside their MemberFiles and run it through
// the same loop (relax::run_stage). What differs per code is declared here,
// beside its member files; what a code does with its own files at those
// points is a hook of its own file.

// How many stages NumberOfLocalOptim gives a member.
enum class StageCount {
  as_given,      // NumberOfLocalOptim
  at_most_four,  // NumberOfLocalOptim, which may be at most kMostStages (more is refused at start)
  one_in_debug,  // NumberOfLocalOptim; 1 with Debug
  one,           // one run of the Command's own input, whatever NumberOfLocalOptim
  two,           // a surface candidate's two stages, whatever NumberOfLocalOptim
};

struct MemberStages {
  // The user's templates that stage k reads, '#' standing for k ("INCAR_#").
  std::vector<const char*> templates = {};
  StageCount count = StageCount::as_given;
  // Whether the Command runs under MaxTime (the time-limited runner); else
  // under the run bound.
  bool timed = false;
  // The log line of a stage cut at MaxTime, written behind six blanks.
  const char* killed = nullptr;
  // Whether a stage cut at MaxTime is followed by the next (which goes on
  // from what the code keeps); else the cut stage is the member's last.
  bool cut_goes_on = false;
  // Seconds of pause after a stage's Command (none after a cut that ends the
  // stages).
  int pause = 0;
  // Whether the code's working files (MemberFiles::working) are what a later
  // stage goes on from (restart files, a checkpoint): kept between the
  // member's stages and removed when they end. Otherwise they are each
  // stage's own, cleared before each stage with its outputs.
  bool working_goes_on = false;
  // The code's hooks; null for none. `member` is 1-based.
  // Before the first stage, once the member's names are cleared: the copies
  // the code keeps of the start. False: no stage runs.
  bool (*begin)(int member) = nullptr;
  // Builds stage k's input for the member from `templates` (stage k's names)
  // and the member's start (k = 1) or what stage k - 1 left (k > 1). False:
  // there is nothing to go on from, and stage k does not run.
  bool (*input)(int k, int member, const std::vector<std::string>& templates) = nullptr;
  // After stage k was judged usable (`last`: the member's last stage; `cut`:
  // ended at MaxTime): what it left is made the next stage's start. False
  // ends the stages.
  bool (*carry)(int k, int member, bool last, bool cut) = nullptr;
  // After stage k was judged unusable (its NOTICE said why).
  void (*failed)(int k) = nullptr;
  // After the stages, however they ended; `whole`: every stage ran, was
  // usable and was carried.
  void (*end)(int member, bool whole) = nullptr;
};

// The one stage limit: a code whose stages are declared at_most_four runs at
// most this many, and a larger NumberOfLocalOptim is refused at start, in
// the same words for every such code (relax::check_code_input).
constexpr int kMostStages = 4;

// The stages of ICode `icode`; null for a code without them.
const MemberStages* member_stages(int icode);
// The stages a member runs with NumberOfLocalOptim = `n` (Debug `debug`).
int stage_count(const MemberStages& s, int n, bool debug);
// The templates stage k reads.
std::vector<std::string> stage_templates(const MemberStages& s, int k);
// The conversion of a declaration that the program reads (its first
// converted name, the scripts' CONVERTED_FILE: CONTCAR_PSO, cp2k.inp.opt).
const char* conversion_of(const MemberFiles& f);

// Whether `name` is one of the files a VASP job leaves in the folder it runs
// in (OUTCAR, CONTCAR, WAVECAR, vasprun.xml, ...): what an earlier version's
// job directory or NEB folder may hold besides the program's own files.
bool vasp_job_file(std::string_view name);

}  // namespace relax
