/*
 * Takes a trial member through VASP passes and records the outcome in the generation's result
 * files. run_member drives the loop around a pass supplied by its caller, and the steps such a
 * pass can use are here as well: start_pass sets the member and writes its start structure,
 * relax_member and run_vasp_stage run VASP, outputs_whole and read_values judge what it left, and
 * append_accepted stores the result. They share t_gstruct, the current member and the files of the
 * working directory, so start_pass has to come before the runs. KPOINTS is moved aside and
 * restored separately.
 */
#include "property/vasp_workflow.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>

#include "base/basemath.h"
#include "base/energycheck.h"
#include "base/fatal.h"
#include "base/files.h"
#include "base/process.h"
#include "base/runlog.h"
#include "base/textio.h"
#include "generate/crystal_driver.h"
#include "input/inputmodule.h"
#include "population/structmodule.h"
#include "relax/relax.h"
#include "relax/resultfiles.h"
#include "relax/stageloop.h"

namespace vasp_workflow {

namespace fs = std::filesystem;

void require_files(const std::vector<std::string>& names, const std::string& key) {
  // With an error code the test does not throw: a name that cannot be examined ends in the same
  // message as a missing file, and so does a directory.
  std::error_code ec;
  for (const auto& n : names)
    if (!std::filesystem::is_regular_file(n, ec))
      base::fatal("ERROR: '" + key + "' needs the file '" + n + "' in the working directory");
}

std::vector<std::string> relaxation_stages() {
  std::vector<std::string> v;
  for (int k = 1; k <= inputmodule::t_input_paras.number_of_local_optim; ++k)
    v.push_back("INCAR_" + textio::trim(base::int_to_char(k)));
  return v;
}

relax::MemberStages vasp_stage(const char* incar, StageInput input) {
  // A killed run goes on like any other: what it left is judged as any
  // run's output, and a partial one fails there or at the workflow's tests.
  const relax::MemberStages& s = *relax::member_stages(code_vasp);
  return {.templates = {incar},
          .count = relax::StageCount::one,
          .timed = s.timed,
          .killed = s.killed,
          .cut_goes_on = true,
          .input = input};
}

bool run_vasp_stage(const relax::MemberFiles& f, const relax::MemberStages& s, int i) {
  return relax::run_stage(f, s, 1, 1, i);
}

void start_pass(int step, int i) {
  const auto& p = inputmodule::t_input_paras;
  // With a population of 20, member 5 of step 3 is printed as 5 + 20 * 2 = 45.
  std::cout << " run istruct=" << textio::free_int(i + p.pop_size * (step - 1)) << std::endl;
  relax::set_current_member(step, i);
  auto& g = structmodule::t_gstruct[i - 1];
  writevasp(g.num_species, g.type_num, g.natom, p.element_name, g.lat_matrix, g.pos);
}

bool relax_member() {
  vasprun();
  return !vasprun_failed();
}

bool append_accepted(int step, int i, const std::string& value_line) {
  auto relaxed = relax::relaxed_poscar_of("CONTCAR_PSO", structmodule::t_gstruct[i - 1].natom);
  // This test and the soundness test both come before the first append, so a rejected structure
  // leaves no block in either file.
  if (!relaxed) return false;
  relaxed->file = "CONTCAR";
  // A structure that no code can make passes no limit: the member is replaced.
  if (!relax::relaxed_structure_sound(*relaxed)) return false;
  // The start block is the structure the program handed the code, whatever
  // the run left in its start files.
  relax::append_text(relax::pso_ini_file(step), relax::vasp_start_layout(relax::held_structure(structmodule::t_gstruct[i - 1])));
  relax::append_text(relax::pso_opt_file(step), value_line + "\n" + relaxed->text);
  return true;
}

// The inner loop counts restarts of one structure, the outer one replacements. A structure gets at
// most 1 + 3 passes and a member at most 1 + 20 structures, which bounds a member at 84 passes. A
// structure that still asks for a restart after its fourth pass is replaced like a rejected one.
void run_member(int step, int i, const std::function<Pass()>& pass, const std::function<void()>& replace,
                const std::string& failed_line, FailedRun failed_run) {
  for (int replacements = 0;; ++replacements) {
    Pass outcome = Pass::restart;
    for (int restarts = 0; restarts <= kMaxRestarts && outcome == Pass::restart; ++restarts) {
      // Lives for one pass only, so its text fits that pass. On a structure's fourth pass no
      // restart is left and the replacement text is chosen; when no replacement is left either, or
      // with FailedRun::counts, it stays empty.
      std::optional<base::FailedRunOutcome> said;
      if (failed_run == FailedRun::runs_again && restarts < kMaxRestarts)
        said.emplace("the structure is run again (restart " + std::to_string(restarts + 1) + " of " +
                     std::to_string(kMaxRestarts) + ")");
      else if (failed_run != FailedRun::counts && replacements < kMaxReplacements)
        said.emplace("the structure is replaced by a new one (replacement " + std::to_string(replacements + 1) +
                     " of " + std::to_string(kMaxReplacements) + ")");
      outcome = pass();
    }
    if (outcome == Pass::accepted) return;
    // Leaving before replace() keeps the last structure tried in t_gstruct, and that is the one
    // recorded below.
    if (replacements == kMaxReplacements) break;
    replace();
  }
  // The member keeps its place in both files, as a failed one.
  {
    const auto& p = inputmodule::t_input_paras;
    auto& g = structmodule::t_gstruct[i - 1];
    writevasp(g.num_species, g.type_num, g.natom, p.element_name, g.lat_matrix, g.pos);
    const std::string trial = relax::vasp_start_layout(relax::held_structure(g));
    relax::append_text(relax::pso_ini_file(step), trial);
    // failed_line stands where the value line would, and the trial text is used a second time
    // because there is no relaxed structure to store.
    relax::append_text(relax::pso_opt_file(step), failed_line + "\n" + trial);
    runlog::line("      structure " + textio::trim(base::int_to_char(i + p.pop_size * (step - 1))) +
                 " failed: no structure passed the limits in " + std::to_string(kMaxReplacements) +
                 " replacements");
  }
}

// The faults are already worked out when this is called, so the list's order alone decides which
// one is reported. An empty list counts as whole.
bool outputs_whole(std::initializer_list<std::optional<std::string>> faults) {
  for (const auto& f : faults)
    if (f) {
      base::note_failed_run(relax::current_member_name(), *f);
      return false;
    }
  return true;
}

// After a false return v may be resized and partly filled, so its contents count only after true.
bool read_values(const std::string& path, std::vector<double>& v, size_t n) {
  const auto lines = relax::read_lines(path);
  if (!lines || lines->empty()) return false;
  v.assign(n, 0.0);
  try {
    textio::ListRead r((*lines)[0]);
    for (auto& x : v)
      if (!r.read(x)) return false;
  } catch (const textio::ReadError&) {
    return false;
  }
  for (double x : v)
    if (!std::isfinite(x)) return false;  // a value that is not a number never passes
  return true;
}

namespace {

constexpr const char* kKpoints = "KPOINTS";

// lstat looks at a link itself, so a symbolic link whose target is gone still counts as occupying
// the name.
bool something_at(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

KpointsKeptAside::KpointsKeptAside() {
  if (!something_at(kKpoints)) return;
  // The rename refuses an existing target, so a KPOINTS still kept from a stopped run is not
  // overwritten.
  if (base::rename_noreplace(kKpoints, kKeptKpoints) != 0) {
    // errno is saved first because building the message may change it.
    const int err = errno;
    base::fatal("ERROR: cannot keep 'KPOINTS' aside as '" + std::string(kKeptKpoints) +
                "' while the TCO stages run (they read none, or the program's own): " +
                (err == EEXIST ? std::string("something stands at that name; move it away") : std::strerror(err)));
  }
  kept_ = true;
}

KpointsKeptAside::~KpointsKeptAside() {
  // What stands at KPOINTS now is the stages' (the hybrid stage's mesh, or
  // what a run left there): the user's is aside, or there was none.
  try {
    relax::clear_leftover(kKpoints, "the TCO stages");
  } catch (...) {
    // The log cannot take the line (a full disk): the put-back below matters more.
  }
  // The put-back below does not replace, so the name has to be freed first. symlink_status does
  // not follow links: a link is removed, not its target. Anything else, such as a directory, stays
  // and makes the put-back end in the notice.
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(kKpoints, ec)) || fs::is_regular_file(fs::symlink_status(kKpoints, ec)))
    fs::remove(kKpoints, ec);
  if (!kept_) return;
  if (base::rename_noreplace(kKeptKpoints, kKpoints) != 0) {
    const std::string said = " NOTICE: cannot put " + std::string(kKeptKpoints) +
                             " (your KPOINTS) back as KPOINTS: " + std::strerror(errno) +
                             "; the next start puts it back";
    // An exception leaving a destructor would end the program, hence the fallback to stderr.
    try {
      runlog::notice(said);
    } catch (...) {
      std::cerr << said << '\n';
    }
  }
}

void put_back_kept_kpoints() {
  if (!something_at(kKeptKpoints)) return;
  std::string stood;
  if (something_at(kKpoints)) {
    // If KPOINTS.old1 exists, KPOINTS.old2 is taken. This move comes before the put-back, which
    // needs the name KPOINTS to be free.
    int k = 1;
    while (something_at(std::string(kKpoints) + ".old" + std::to_string(k))) ++k;
    stood = std::string(kKpoints) + ".old" + std::to_string(k);
    if (base::rename_noreplace(kKpoints, stood) != 0)
      base::fatal("ERROR: cannot move 'KPOINTS' aside to '" + stood + "' to put back '" + kKeptKpoints +
                  "', the KPOINTS a stopped TCO run kept aside: " + std::strerror(errno));
  }
  if (base::rename_noreplace(kKeptKpoints, kKpoints) != 0)
    base::fatal("ERROR: cannot put back '" + std::string(kKeptKpoints) +
                "', the KPOINTS a stopped TCO run kept aside, as 'KPOINTS': " + std::strerror(errno));
  runlog::note(" NOTE: " + std::string(kKeptKpoints) +
               ", the KPOINTS a run kept aside while its TCO stages ran, is put back as KPOINTS (that run was "
               "stopped before it could put it back)" +
               (stood.empty() ? std::string()
                              : "; what stood at KPOINTS (the k-points of that run's hybrid stage, or a file made "
                                "since) is kept as " + stood) +
               "\n");
}

}  // namespace vasp_workflow
