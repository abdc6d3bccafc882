// The transition-state driver: set-up, then passes of path building, NEB runs,
// collection and scoring until the pass numbered MaxStep (at least two passes)
// has been scored.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "base/allfailed.h"
#include "base/fatal.h"
#include "base/runlog.h"
#include "base/textio.h"
#include "input/inputmodule.h"
#include "population/structmodule.h"
#include "relax/relax.h"
#include "relax/resultfiles.h"
#include "transition/transtatemodule.h"

namespace transtatemodule {

namespace {

// The end states of every path are the user's own and never fail; when no
// image between them relaxed either, no NEB job of the pass worked.
bool no_image_relaxed() {
  const auto& p = inputmodule::t_input_paras;
  const auto& P = structmodule::t_pstruct;
  const int slots = std::min<int>(p.pop_size, static_cast<int>(P.size()));
  int images = 0;
  for (int j = 0; j < slots; ++j) {
    const int k = num_neb > 0 ? j % num_neb : 0;
    if (num_neb > 2 && (k == 0 || k == num_neb - 1)) continue;
    ++images;
    if (std::isfinite(P[static_cast<size_t>(j)].energy) && P[static_cast<size_t>(j)].energy < failure_value)
      return false;
  }
  return images > 0;
}

std::string energy_text(double e) {
  char t[64];
  std::snprintf(t, sizeof t, "%.6f", e);
  return t;
}

std::string tolerance_text() {
  char t[64];
  std::snprintf(t, sizeof t, "%g", energy_tolerance);
  return t;
}

// "pass 2", "passes 2 and 3", "passes 2, 3 and 5".
std::string pass_list(const std::vector<int>& passes) {
  std::string t = passes.size() == 1 ? "pass " : "passes ";
  for (size_t i = 0; i < passes.size(); ++i) {
    if (i > 0) t += i + 1 == passes.size() ? " and " : ", ";
    t += std::to_string(passes[i]);
  }
  return t;
}

// What the run has learned so far, for its messages: the passes in which every
// path failed, and where the lowest barrier of the run was scored.
struct SearchRecord {
  std::vector<int> failed_passes;
  int best_pass = 0;  // 0 while no path of the run has a barrier
  int best_path = 0;  // its running number in results/TS.dat ("NTranState = ")
};

// Paths whose images all came back without rising above the end states
// were scored failed: say so, as nothing else shows why.
void note_paths_without_rise(int step) {
  const int paths = inputmodule::t_input_paras.pop_size / num_neb;
  std::string which;
  int n = 0;
  for (int v = 0; v < paths && v < static_cast<int>(path_no_rise.size()); ++v) {
    if (!path_no_rise[static_cast<size_t>(v)]) continue;
    which += (n++ > 0 ? ", " : "") + std::to_string((step - 1) * paths + v + 1);
  }
  if (n == 0) return;
  runlog::notice(" NOTICE: pass " + std::to_string(step) + ": " + (n == 1 ? "path " : "paths ") + which +
               " of results/TS.dat came back with no image above both end states by more than " +
               tolerance_text() +
               " eV (EDIFF): an image relaxed into a minimum, which bounds no barrier; scored 610612509");
}

// After pass step has been scored. A pass in which every path failed ends the
// run when the run has no barrier yet (the NEB jobs themselves do not work, or
// find no saddle); once a path has a barrier, such a pass is only a set of
// renewed paths that did not converge, and the search goes on with a NOTICE.
void judge_pass(SearchRecord& rec, int step, int passes) {
  const int paths = inputmodule::t_input_paras.pop_size / num_neb;
  bool scored = false;
  for (int v = 0; v < paths; ++v) scored = scored || energy_c[static_cast<size_t>(v)] < failure_value;
  if (flag_min && loc_min >= 1 && energy_c[static_cast<size_t>(loc_min - 1)] < failure_value) {
    rec.best_pass = step;
    rec.best_path = (step - 1) * paths + loc_min;
  }
  note_paths_without_rise(step);
  if (scored) return;
  rec.failed_passes.push_back(step);
  std::error_code ec;
  const std::string dir = std::filesystem::current_path(ec).string();
  base::AllFailed f;
  f.what = "pass " + std::to_string(step);
  f.code = "VASP (NEB)";
  f.command = "'sh submit.sh' in '" + dir + "/nebcal'";
  f.look_at = "'" + dir + "/nebcal/01' (OUTCAR and CONTCAR of the first image of the last path)";
  if (!no_image_relaxed())
    f.missing = "a barrier: images came back, but no path's highest image lay above both end states by more than " +
                tolerance_text() + " eV (EDIFF of INCAR_1)";
  f.resume = "mend the cause and start again (this results/ moves aside to results<k>, nothing is lost)";
  if (rec.best_pass == 0) base::stop_all_failed(f);
  const double e_is = structmodule::t_pstruct[0].energy;
  runlog::notice(base::all_failed_notice(
      f, "no barrier from " + pass_list(rec.failed_passes) + "; the lowest barrier so far, " +
             energy_text(energy_min_save) + " eV (" + energy_text(energy_min_save - e_is) +
             " eV above the initial state), is path " + std::to_string(rec.best_path) + " of results/TS.dat (pass " +
             std::to_string(rec.best_pass) + "); " + (step < passes ? "the search goes on" : "the search ends with it")));
}

// Builds, writes and runs every path of pass step; the first pass also sets up the records.
void run_pass(int step) {
  const auto& p = inputmodule::t_input_paras;
  const int natom = p.atoms_per_formula();
  const std::vector<int> counts = p.number_elements;
  std::vector<base::Vec3> tau;
  base::Mat3 lat{};
  // A pass written again never appends to the blocks of an earlier run.
  relax::start_generation_files(step);
  for (int j = 1; j <= p.pop_size; ++j) {
    auto& trial = structmodule::t_gstruct[static_cast<size_t>(j - 1)];
    if (step == 1) {
      create_struct(p.number_of_species, natom, p.number_of_formula[1],
                    structmodule::t_pstruct[static_cast<size_t>(j - 1)]);
      create_struct(p.number_of_species, natom, p.number_of_formula[1], trial);
      std::cout << textio::free_int(j) << " nstruct\n";
    }
    structtranstate(step, j, tau, lat);
    // The structure as built stands in for the slot when its run fails.
    trial.lat_matrix = lat;
    trial.type_num = counts;
    trial.pos = tau;
    int n = natom;
    writevasp(p.number_of_species, counts, n, p.element_name, lat, tau);
    if (j % num_neb == 1) relax::copy_file("POSCAR", "IS");
    if (j % num_neb == 0) {
      relax::copy_file("POSCAR", "FS");
      nebrun();
      for (int k = 1; k <= num_neb; ++k) {
        relax::set_current_member(step, j - num_neb + k);
        sh_script_neb_vasp(step, k);
      }
    }
  }
  std::cout.flush();
  read_vasp(step);
}

}  // namespace

}  // namespace transtatemodule

void transtatemain() {
  using namespace transtatemodule;
  const auto& p = inputmodule::t_input_paras;
  if (!p.ltranstate) return;
  check_transition_files();
  allocatetranstate();
  readisfs();
  num_neb = p.number_of_images;
  // Every pass is scored once its images are read back, the last one too, so
  // that TS.dat, its nebenergy line and g_<i> cover the whole run.
  const int passes = std::max(p.max_step, 2);
  SearchRecord rec;
  for (int step = 1;; ++step) {
    run_pass(step);
    transtatescorefun(step + 1);
    judge_pass(rec, step, passes);
    if (step >= passes) base::stop_program();
  }
}
