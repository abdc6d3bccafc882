/*
 * Numbers the compositions of a variable-composition run and prepares one stored record for each
 * allowed one. vsccreate walks through the count ranges, turns each set of counts into its code
 * and uses code - 1 as the slot in vsc_struct, which must already have its size.
 */
#include "population/composition.h"

#include <algorithm>

#include "input/inputmodule.h"
#include "population/structmodule.h"

using structmodule::vsc_struct;

namespace vscmodule {

int code_base_max() {
  int b = 0;
  for (const auto& pair : inputmodule::t_input_paras.ctrlrange) b = std::max({b, pair[0], pair[1]});
  return b;
}

// With a largest count of 3 the base is 4, so counts (1, 2) give 1 * 4 + 2 = 6.
long long composition_code(const std::vector<int>& counts) {
  const long long base = code_base_max() + 1LL;
  long long c = 0;
  for (int n : counts) c = c * base + n;
  return c;
}

}  // namespace vscmodule

namespace {

// Enumerates counts lexicographically (species 0 outermost) inside @CtrlRange.
template <class F>
void for_each_composition(int nsp, F&& visit) {
  const auto& p = inputmodule::t_input_paras;
  std::vector<int> n(static_cast<size_t>(nsp));
  for (int k = 0; k < nsp; ++k) {
    // One empty range means no composition is visited at all.
    if (p.ctrlrange[k][1] < p.ctrlrange[k][0]) return;
    n[k] = p.ctrlrange[k][0];
  }
  while (true) {
    visit(n);
    // Advances like an odometer: species at their upper limit return to the lower one and the next
    // species to the left goes up. Running off the left end finishes the walk.
    int k = nsp - 1;
    while (k >= 0 && n[k] == p.ctrlrange[k][1]) {
      n[k] = p.ctrlrange[k][0];
      --k;
    }
    if (k < 0) return;
    ++n[k];
  }
}

}  // namespace

void vsccreate() {
  const auto& p = inputmodule::t_input_paras;
  const int nsp = p.number_of_species;
  const int f = p.number_of_formula[0];
  if (nsp >= 2 && nsp <= 6) {
    for_each_composition(nsp, [&](const std::vector<int>& n) {
      int total = 0;
      for (int c : n) total += c;
      // No member ever reaches a larger composition.
      if (static_cast<long long>(f) * total > p.max_num_atom) return;
      const long long code = vscmodule::composition_code(n);
      // A composition without atoms has no structure to keep.
      if (code < 1 || code > static_cast<long long>(vsc_struct.size())) return;
      create_struct(nsp, f * total, static_cast<int>(code), vsc_struct[static_cast<size_t>(code - 1)]);
    });
  }
  // Covers every record, including slots for which no structure was created.
  for (auto& r : vsc_struct) r.energy = failure_value;
  structmodule::vscediff = 0.5;
}
