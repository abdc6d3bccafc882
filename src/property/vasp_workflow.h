// What the two VASP property workflows (transparent conducting oxides and
// band-edge design) share: the check of their stage files, the timed VASP run,
// the member loop with its bounds, and the blocks they append to the
// generation's result files.
//
// Member numbers are 1-based here, as in "run istruct=" and the result files.
#pragma once
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "relax/memberfiles.h"
#include "relax/relax.h"

namespace vasp_workflow {

// A structure whose pass keeps restarting is replaced after this many restarts.
inline constexpr int kMaxRestarts = 3;
// A member whose structures keep being rejected fails after this many replacements.
inline constexpr int kMaxReplacements = 20;

enum class Pass { accepted, restart, replace };

// Stops the run with a framed error naming the first file that is missing.
void require_files(const std::vector<std::string>& names, const std::string& key);
// INCAR_1 ... INCAR_<NumberOfLocalOptim>.
std::vector<std::string> relaxation_stages();

// The declaration of one VASP stage of a workflow (a TCO stage, the
// band-edge run), beside its MemberFiles: run once under MaxTime as VASP's
// member stages are, a cut logged in VASP's words and judged by what it left,
// never by itself, without a pause; its settings come from `incar`
// (INCAR_scf) and its `input` puts the rest of what it starts from in place.
using StageInput = bool (*)(int k, int member, const std::vector<std::string>& templates);
relax::MemberStages vasp_stage(const char* incar, StageInput input);
// Runs that stage for trial member i through the one stage loop
// (relax::run_stage): false when it left no output its readers may read
// (said in a NOTICE naming the member, the stage and the file).
bool run_vasp_stage(const relax::MemberFiles& f, const relax::MemberStages& s, int i);
// "run istruct=" and POSCAR of trial member i.
void start_pass(int step, int i);
// The staged relaxation of the current member (vasprun), whose relaxed
// structure the workflow's first stage is handed. True when every stage
// left what the next goes on from (a CONTCAR cut inside an atom row is
// none: its NOTICE names the member and the file).
bool relax_member();

// Appends an accepted member: POSCAR (its trial structure) to pso_ini, the value
// line and CONTCAR_PSO (the relaxed structure without a symbol line) to pso_opt.
// Appends nothing and returns false when CONTCAR_PSO is no structure of the
// member's atoms.
bool append_accepted(int step, int i, const std::string& value_line);

// Runs passes of member i until one is accepted and appended. A structure is
// replaced (replace() makes the new one) after kMaxRestarts restarts or when its
// pass rejects it; after kMaxReplacements replacements the member is recorded
// failed: its trial structure in both files under `failed_line`, and a log line.
// A NOTICE of a failed run says what follows it: with FailedRun::replaces (a
// workflow whose pass rejects every structure whose run failed) that the
// structure is replaced, with FailedRun::runs_again (one whose pass restarts)
// that it is run again while restarts are left, then replaced; as long as a
// replacement is left. The last one's says the member counts as failed, as it
// then does.
enum class FailedRun { counts, replaces, runs_again };
void run_member(int step, int i, const std::function<Pass()>& pass, const std::function<void()>& replace,
                const std::string& failed_line, FailedRun failed_run = FailedRun::counts);

// Whether the outputs a stage's readers go on to read hold what they declare
// (the faults of vasp_readers' judges, in the order they are read): the first
// fault fails the current member's pass, said in a NOTICE naming the member,
// the file, the line and why.
bool outputs_whole(std::initializer_list<std::optional<std::string>> faults);

// The first n values of a file's first line, when all are finite numbers.
bool read_values(const std::string& path, std::vector<double>& v, size_t n);

// The user's KPOINTS is read by every relaxation; the TCO stages after it
// read none (VASP's own mesh, from the stage's INCAR) or the program's own
// (the hybrid stage's). While they run, what stands at KPOINTS is kept aside
// under kKeptKpoints, renamed (never copied, rewritten or removed), and put
// back when the object ends, however the pass ends (a stop by a signal or an
// error included). A run killed in between leaves it there, and the next start
// puts it back (put_back_kept_kpoints).
inline constexpr const char* kKeptKpoints = "KPOINTS.kept-by-veltris";
class KpointsKeptAside {
 public:
  KpointsKeptAside();
  ~KpointsKeptAside();
  KpointsKeptAside(const KpointsKeptAside&) = delete;
  KpointsKeptAside& operator=(const KpointsKeptAside&) = delete;

 private:
  bool kept_ = false;
};
// At start, before any run: a KPOINTS that a killed run left kept aside is
// put back, said in a start note; what stands at KPOINTS then (the k-points of
// that run's hybrid stage, or a file made since) is moved to the first free
// KPOINTS.old<k>, named in the note, never removed.
void put_back_kept_kpoints();

}  // namespace vasp_workflow

// Runs generation step through the TCO workflow (in place of the plain
// relaxation; icode is not used: the workflow is VASP's).
void tcorun(int step, int icode);
// The files of the TCO workflow's runs after the relaxation (its four stages
// and the BoltzTraP run), as their clearing and judging take them.
std::vector<const relax::MemberFiles*> tco_run_files();
