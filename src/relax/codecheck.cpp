// Input checks of the further external codes: settings with which a code's
// runs could give no right result are refused before anything runs.
#include <algorithm>
#include <string>

#include "base/fatal.h"
#include "base/files.h"
#include "input/inputmodule.h"
#include "relax/codes.h"
#include "relax/relax.h"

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
  // A PWscf stage's input is the template pw_input_<k> with the structure
  // after it: without a readable template pw.x would get no namelists at all.
  if (c == code_pwscf && !p.split && !p.parallel)
    for (int stage = 1; stage <= std::min(k, 4); ++stage) base::open_input("pw_input_" + std::to_string(stage));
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

std::string code_start_notes(const inputmodule::input_paras_type& p) {
  // FixCell and Debug set the counts themselves; in split mode the user's own
  // K_POINTS card follows every member's structure.
  if (p.icode == code_pwscf && !(p.kgrid[1] > 0.0) && !p.fix_cell && !p.debug && !p.split)
    return " NOTE: no positive k-point spacing in 'Kgrid': every PWscf stage runs with"
           " K_POINTS automatic 1 1 1\n";
  return {};
}

}  // namespace relax
