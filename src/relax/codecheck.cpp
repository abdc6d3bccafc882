// Input checks of the further external codes: settings with which a code's
// runs could give no right result are refused before anything runs.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/fatal.h"
#include "base/files.h"
#include "input/inputmodule.h"
#include "relax/codes.h"
#include "relax/memberfiles.h"
#include "relax/relax.h"
#include "relax/unreadable.h"

namespace relax {

void check_code_input(const inputmodule::input_paras_type& p) {
  const int c = p.icode;
  if (c != code_siesta && c != code_pwscf && c != code_castep && c != code_cp2k && c != code_dftbplus) return;
  // Stages run here only; in split mode the user runs them.
  const int k = p.number_of_local_optim;
  if (!p.split && !p.parallel) {
    if (k < 1) base::fatal("ERROR: 'NumberOfLocalOptim' must be 1 or more with ICode " + std::to_string(c));
    if (k > 4 && (c == code_siesta || c == code_cp2k || c == code_dftbplus))
      base::fatal("ERROR: 'NumberOfLocalOptim' must be 1 to 4 with ICode " + std::to_string(c));
  }
  // CP2K sees orthogonal boxes only and every result comes back as a boxed cluster.
  if (c == code_cp2k && !p.cluster) base::fatal("ERROR: 'ICode' = 6 (CP2K) needs 'Cluster' = T");
  if (c == code_siesta) {
    if (p.mol) base::fatal("ERROR: 'ICode' = 2 (SIESTA) cannot run 'Mol' crystals");
    // siesta.STRUCT_IN holds the species index in one column and the atom count in four.
    if (p.number_of_species > 9)
      base::fatal("ERROR: 'NumberOfSpecies' above 9 with ICode 2 (SIESTA)");
    long long most = 0;
    for (int n : p.number_elements) most += n;
    most *= p.number_of_formula[1];
    if (most > 9999) base::fatal("ERROR: SIESTA holds at most 9999 atoms ('NumberOfAtoms')");
  }
}

void check_stage_templates(const inputmodule::input_paras_type& p) {
  // The runs that go through the stages of ICode here; the other modes run
  // their own inputs, and in split mode the user's jobs run the stages.
  if (p.split || p.band_gap_design || p.tco || p.lprotein || p.ltranstate || p.mlp_imode == 1 || p.mlp_imode == 2)
    return;
  // The stages and their templates as the stage loop runs them.
  const MemberStages* stages = member_stages(p.icode);
  if (!stages) return;
  const int n = stage_count(*stages, p.number_of_local_optim, p.debug);
  for (int k = 1; k <= n; ++k)
    for (const auto& name : stage_templates(*stages, k)) {
      bool there = false;
      const auto why = why_unreadable(name, there);
      if (there && !why) continue;
      std::error_code ec;
      const std::string reason = !there                              ? std::strerror(ENOENT)
                                 : std::filesystem::is_directory(name, ec) ? base::kind_of(name)
                                                                           : *why;
      const std::string count = std::to_string(p.number_of_local_optim);
      base::fatal_framed(
          base::frame_centred("ERROR: cannot read '" + name + "'"),
          "ERROR: cannot read '" + name + "': " + reason + ". 'NumberOfLocalOptim' is " + count +
              (p.number_of_local_optim_given ? "" : " (its default: input.dat does not set it)") +
              ", so every member runs " + std::to_string(n) + (n == 1 ? " stage" : " stages") + " of ICode " +
              std::to_string(p.icode) + ", and stage " + std::to_string(k) + " reads '" + name +
              "': give that file, or set 'NumberOfLocalOptim' to the stages whose templates you have");
    }
}

std::string code_start_notes(const inputmodule::input_paras_type& p) {
  // FixCell and Debug set the counts themselves; in split mode the user's own
  // K_POINTS card follows every member's structure.
  if (p.icode == code_pwscf && !(p.kgrid[1] > 0.0) && !p.fix_cell && !p.debug && !p.split)
    return " NOTE: no positive k-point spacing in 'Kgrid': every PWscf stage runs with"
           " K_POINTS automatic 1 1 1\n";
  return {};
}

}  // namespace relax
