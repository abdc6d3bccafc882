// Input checks of a variable-composition run and the size of its store.
#include <algorithm>
#include <string>

#include "base/fatal.h"
#include "input/input_checks.h"
#include "input/inputmodule.h"
#include "vsc/vscmodule.h"

namespace vscmodule {

void check_species(int nsp) {
  if (nsp < 2 || nsp > 6)
    base::fatal("ERROR: 'VSC' needs 2 to 6 species in 'NumberOfSpecies', not " + std::to_string(nsp));
}

void check_ranges(inputmodule::input_paras_type& p) {
  const int nsp = p.number_of_species;
  const int f = std::max(p.number_of_formula[0], 1);
  for (int k = 0; k < nsp; ++k) {
    const int lo = p.ctrlrange[k][0], hi = p.ctrlrange[k][1];
    if (lo < 0 || hi < lo)
      base::fatal("ERROR: '@CtrlRange' line " + std::to_string(k + 1) + " needs 0 <= smallest <= largest count");
  }
  if (p.max_num_atom < 2) base::fatal("ERROR: 'MaxNumAtom' must be at least 2");
  // Every member has fewer than MaxNumAtom atoms, so no species count per
  // formula unit goes past what that leaves beside the smallest counts of the
  // other species. The store and the local-best lists are sized from these
  // reachable ranges, not from the ranges as written.
  const long long reach = (p.max_num_atom - 1) / f;
  long long smallest = 0;
  for (int k = 0; k < nsp; ++k) smallest += p.ctrlrange[k][0];
  if (smallest > reach)
    base::fatal("ERROR: no composition of '@CtrlRange' has fewer than 'MaxNumAtom' atoms");
  bool any_atom = false;
  for (int k = 0; k < nsp; ++k) {
    auto& r = p.ctrlrange[k];
    r[1] = static_cast<int>(std::min<long long>(r[1], reach - (smallest - r[0])));
    if (r[1] > 0) any_atom = true;
  }
  if (!any_atom) base::fatal("ERROR: '@CtrlRange' allows no composition with atoms");
  const long long slots = code_slots(code_base_max(), nsp, p.number_of_formula[0]);
  if (slots < 0)
    base::fatal("ERROR: too many compositions from '@CtrlRange', 'MaxNumAtom' and 'NumberOfSpecies'");
  // One store record per code (those of reachable compositions with their
  // atoms) and NumberOfLbest local-best entries of MaxNumAtom atoms per code.
  const double n = nsp, atoms = p.max_num_atom;
  const double record = 512 + atoms * (2 * 3 * 8 + 4) + n * n * 8 * 12 + n * (n + 1) / 2 * 400 * 8 + n * 27 * 4;
  const double entry = 160 + atoms * 3 * 8 + n * n * 8 * 11 + (2 * n + 1) * 4;
  const double bytes = static_cast<double>(slots) * (record + std::max(p.number_of_lbest, 1) * entry);
  if (!inputmodule::fits_in_memory(bytes))
    base::fatal("ERROR: the " + std::to_string(slots) + " compositions of '@CtrlRange' up to 'MaxNumAtom' " +
                std::to_string(p.max_num_atom) + " need more memory than this machine has");
  p.formula_choices = static_cast<int>(slots);
}

}  // namespace vscmodule
