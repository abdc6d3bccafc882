/*
 * Holds the single run record and gives its per-species arrays their first size.
 */
#include "input/inputmodule.h"

namespace inputmodule {

input_paras_type t_input_paras;

void inputmodule_allocateinputparas(int n) {
  auto& p = t_input_paras;
  // A negative count would become a huge size in the casts below.
  if (n < 0) n = 0;
  if (p.element_name.empty()) p.element_name.assign(static_cast<size_t>(n), std::string());
  if (p.element_index.empty()) p.element_index.assign(static_cast<size_t>(n), 0);
  if (p.number_elements.empty()) p.number_elements.assign(static_cast<size_t>(n), 0);
  if (p.distance_atoms.empty()) p.distance_atoms.resize(n, n, 0.0);
}

}  // namespace inputmodule
