// The transition-state driver: set-up, then passes of path building, NEB runs,
// collection and scoring until the pass numbered MaxStep (at least two passes)
// has been scored.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "base/allfailed.h"
#include "base/energycheck.h"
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
  std::vector<std::string> numbers;
  for (int p : passes) numbers.push_back(std::to_string(p));
  return (passes.size() == 1 ? "pass " : "passes ") + textio::spoken_list(numbers);
}

// What the run has learned so far, for its messages: the passes in which every
// path failed, and where the lowest saddle of the run was scored.
struct SearchRecord {
  std::vector<int> failed_passes;
  int best_pass = 0;  // 0 while no path of the run has a barrier
  int best_path = 0;  // its running number in results/TS.dat ("NTranState = ")
  double best_initial = 0.0;  // the initial state's energy on that path
};

// "path 2 of results/TS.dat (pass 1), its highest image at -110.020000 eV
// (total energy), a barrier of 0.480000 eV above the initial state": where
// the lowest saddle of the run is, and what it is. Paths rank by the total
// energy of their highest image; the barrier is that less the initial state's.
std::string best_saddle_text(const SearchRecord& rec) {
  return "path " + std::to_string(rec.best_path) + " of results/TS.dat (pass " + std::to_string(rec.best_pass) +
         "), its highest image at " + energy_text(energy_min_save) + " eV (total energy), a barrier of " +
         energy_text(energy_min_save - rec.best_initial) + " eV above the initial state";
}

// What the last path's job left in nebcal/, where a failed pass sends the
// user: the files it wrote beside those the program put there and the image
// folders, and what the first image folder holds (a job that failed may have
// left nothing but nebmake.pl's POSCAR).
std::string nebcal_contents(const std::string& nebcal) {
  namespace fs = std::filesystem;
  const auto names = [](const fs::path& d, bool skip_own) {
    std::vector<std::string> v;
    std::error_code ec;
    for (fs::directory_iterator it(d, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string n = it->path().filename().string();
      std::error_code dec;
      const bool dir = it->is_directory(dec);
      if (skip_own) {
        if (n == "IS" || n == "FS" || n == "POTCAR" || n == "submit.sh" || n == "INCAR" || n == kNebMark ||
            n == kCollectFolder)
          continue;
        if (dir && n.size() == 2 && std::isdigit(static_cast<unsigned char>(n[0])) &&
            std::isdigit(static_cast<unsigned char>(n[1])))
          continue;
      }
      v.push_back(n + (dir ? "/" : ""));
    }
    std::sort(v.begin(), v.end());
    return v;
  };
  const auto list = [](const std::vector<std::string>& v) {
    std::string t;
    const size_t shown = std::min<size_t>(v.size(), 8);
    for (size_t i = 0; i < shown; ++i) t += (i == 0 ? "" : i + 1 == v.size() ? " and " : ", ") + v[i];
    if (shown < v.size()) t += " and " + std::to_string(v.size() - shown) + " more";
    return t;
  };
  const auto wrote = names(nebcal, true);
  std::string t = wrote.empty() ? "the job left no file of its own there" : "the job left " + list(wrote) + " there";
  std::error_code ec;
  if (!fs::is_directory(fs::path(nebcal) / "01", ec)) return t + ", and there is no image folder 01";
  const auto image = names(fs::path(nebcal) / "01", false);
  if (image.empty()) return t + ", and its image folder 01 is empty";
  return t + ", and its image folder 01 holds " + list(image) + (image.size() == 1 ? " only" : "");
}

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
    // A path with a barrier has its initial state (it lies below the barrier).
    rec.best_initial = structmodule::t_pstruct[static_cast<size_t>((loc_min - 1) * num_neb)].energy;
  }
  note_paths_without_rise(step);
  // What the images' runs said of themselves belongs to this pass alone.
  const std::string said = base::take_failed_runs_said();
  if (scored) return;
  rec.failed_passes.push_back(step);
  std::error_code ec;
  const std::string dir = std::filesystem::current_path(ec).string();
  base::AllFailed f;
  f.what = "pass " + std::to_string(step);
  f.code = "the NEB job";
  f.command = "'sh submit.sh' in '" + dir + "/nebcal'";
  f.look_at = "'" + dir + "/nebcal', where the last path's job ran (its own messages went to the screen; " +
              nebcal_contents(dir + "/nebcal") + ")";
  f.scripts = {"submit.sh"};
  if (!no_image_relaxed())
    f.missing = "a barrier: images came back, but no path's highest image lay above both end states by more than " +
                tolerance_text() + " eV (EDIFF of INCAR_1)";
  f.resume = "mend the cause and start again (this results/ moves aside to results<k>, nothing is lost)";
  f.said = said;
  if (rec.best_pass == 0) base::stop_all_failed(f);
  runlog::notice(base::all_failed_notice(f, "no barrier from " + pass_list(rec.failed_passes) +
                                                "; the lowest saddle so far is " + best_saddle_text(rec) + "; " +
                                                (step < passes ? "the search goes on" : "the search ends with it")));
}

// Builds, writes and runs every path of pass step; the first pass also sets up the records.
void run_pass(int step) {
  const auto& p = inputmodule::t_input_paras;
  const int natom = p.atoms_per_formula();
  const std::vector<int> counts = p.number_elements;
  std::vector<base::Vec3> tau;
  base::Mat3 lat{};
  std::string initial;  // the path's initial state, as nebmake.pl reads it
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
    // Only the end states go to the path's job (nebmake.pl makes the
    // images between them), written in the NEB folder, never the run folder.
    const std::string text = relax::poscar_text(
        "VELTRIS_Struct", std::vector<int>(counts.begin(), counts.begin() + p.number_of_species), 6, lat, tau, natom,
        nullptr);
    if (j % num_neb == 1) initial = text;
    if (j % num_neb == 0) {
      nebrun(initial, text);
      note_path_outputs(step, j / num_neb);
      for (int k = 1; k <= num_neb; ++k) {
        relax::set_current_member(step, j - num_neb + k, path_name(step, j / num_neb));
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
    if (step >= passes) {
      // The last words of the run say what it found.
      runlog::notice(" The search ends after pass " + std::to_string(step) + ": the lowest saddle of the run is " +
                     best_saddle_text(rec) + ".");
      base::stop_program();
    }
  }
}
