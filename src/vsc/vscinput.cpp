// Input checks of a variable-composition run and the size of its store.
#include <string>

#include "base/fatal.h"
#include "input/inputmodule.h"
#include "vsc/vscmodule.h"

namespace vscmodule {

void check_species(int nsp) {
  if (nsp < 2 || nsp > 6)
    base::fatal("ERROR: 'VSC' needs 2 to 6 species in 'NumberOfSpecies', not " + std::to_string(nsp));
}

void check_ranges(inputmodule::input_paras_type& p) {
  const int nsp = p.number_of_species;
  bool any_atom = false;
  for (int k = 0; k < nsp; ++k) {
    const int lo = p.ctrlrange[k][0], hi = p.ctrlrange[k][1];
    if (lo < 0 || hi < lo)
      base::fatal("ERROR: '@CtrlRange' line " + std::to_string(k + 1) + " needs 0 <= smallest <= largest count");
    if (hi > 0) any_atom = true;
  }
  if (!any_atom) base::fatal("ERROR: '@CtrlRange' allows no composition with atoms");
  const long long slots = code_slots(code_base_max(), nsp, p.number_of_formula[0]);
  if (slots < 0) base::fatal("ERROR: too many compositions from '@CtrlRange' and 'NumberOfSpecies'");
  p.formula_choices = static_cast<int>(slots);
}

}  // namespace vscmodule
