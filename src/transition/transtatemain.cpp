// The transition-state driver: set-up, then passes of path building, NEB runs,
// collection and scoring until the pass numbered MaxStep (at least two passes)
// has been scored.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>

#include "base/allfailed.h"
#include "base/fatal.h"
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

// A pass whose paths all failed: passed over with a notice after a pass that
// worked, the end of the run when it is the first pass or follows another.
void judge_pass(base::AllFailedRule& rule, int step) {
  const auto v = rule.judge(no_image_relaxed());
  if (v == base::AllFailedRule::Verdict::go_on) return;
  std::error_code ec;
  const std::string dir = std::filesystem::current_path(ec).string();
  base::AllFailed f;
  f.what = rule.failed_span("pass", "passes", step);
  f.code = "VASP (NEB)";
  f.command = "'sh submit.sh' in '" + dir + "/nebcal'";
  f.look_at = "'" + dir + "/nebcal/01' (OUTCAR and CONTCAR of the first image of the last path)";
  f.resume = "mend the cause and start again (this results/ moves aside to results<k>, nothing is lost)";
  base::meet_all_failed(v, f);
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
  base::AllFailedRule rule;
  for (int step = 1;; ++step) {
    run_pass(step);
    transtatescorefun(step + 1);
    judge_pass(rule, step);
    if (step >= passes) base::stop_program();
  }
}
