// The transition-state driver: set-up, then passes of path building, NEB runs,
// collection and scoring until the pass numbered MaxStep (at least two passes).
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

bool g_all_failed = false;  // no image of the last pass relaxed

// The end states of every path are the user's own and never fail; when no
// image between them relaxed either, the NEB jobs do not work and every later
// pass would fail the same way.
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

[[noreturn]] void stop_no_image_relaxed(int step) {
  std::error_code ec;
  const std::string dir = std::filesystem::current_path(ec).string();
  base::AllFailed f;
  f.what = "pass " + std::to_string(step);
  f.code = "VASP (NEB)";
  f.command = "'sh submit.sh' in '" + dir + "/nebcal'";
  f.look_at = "'" + dir + "/nebcal/01' (OUTCAR and CONTCAR of the first image of the last path)";
  f.resume = "mend the cause and start again (this results/ moves aside to results<k>, nothing is lost)";
  base::stop_all_failed(f);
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
  g_all_failed = no_image_relaxed();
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
  int step = 1;
  run_pass(step);
  while (true) {
    step += 1;
    // A pass that failed whole is scored (its records kept), then the run stops.
    transtatescorefun(step);
    if (g_all_failed) stop_no_image_relaxed(step - 1);
    run_pass(step);
    if (step >= p.max_step) {
      if (g_all_failed) stop_no_image_relaxed(step);
      base::stop_program();
    }
  }
}
