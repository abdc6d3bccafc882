// The per-composition store: one record per composition code, holding the
// best structure found so far for that composition, exchanged with the
// members once per generation.
#include <algorithm>

#include "base/random.h"
#include "input/inputmodule.h"
#include "population/structmodule.h"
#include "vsc/vscmodule.h"

using structmodule::vsc_struct;

namespace {

// The store slot of a member's composition, or nullptr when the member has no
// record of its own (code outside the store, record never created, or created
// for another atom count).
struct_type* record_of(const struct_type& g, int& code) {
  const auto& p = inputmodule::t_input_paras;
  const int nsp = p.number_of_species;
  const int f = std::max(p.number_of_formula[0], 1);
  std::vector<int> n(static_cast<size_t>(nsp), 0);
  for (int k = 0; k < nsp && k < static_cast<int>(g.type_num.size()); ++k)
    n[k] = static_cast<int>(static_cast<float>(g.type_num[k]) / static_cast<float>(f));
  const long long c = vscmodule::composition_code(n);
  code = static_cast<int>(c);
  if (c < 1 || c > static_cast<long long>(vsc_struct.size())) return nullptr;
  struct_type& r = vsc_struct[static_cast<size_t>(c - 1)];
  if (r.num_species != nsp || r.natom != g.natom) return nullptr;
  return &r;
}

// Copies the exchanged parts of a structure of n atoms.
void copy_structure(const struct_type& from_p, const struct_type& from_g, struct_type& to_p, struct_type& to_g,
                    int n) {
  to_p.energy = from_p.energy;
  to_g.type_num = from_g.type_num;
  to_g.natom = n;
  std::copy_n(from_g.atomictype.begin(), n, to_g.atomictype.begin());
  to_p.lat_matrix = from_p.lat_matrix;
  std::copy_n(from_p.pos.begin(), n, to_p.pos.begin());
  std::copy_n(from_p.v.begin(), n, to_p.v.begin());
  to_p.space_group = from_p.space_group;
  to_g.wyc_oc_list = from_g.wyc_oc_list;
}

bool sized_for(const struct_type& s, int n) {
  return static_cast<int>(s.atomictype.size()) >= n && static_cast<int>(s.pos.size()) >= n &&
         static_cast<int>(s.v.size()) >= n;
}

}  // namespace


void vscwrite() {}

void vscstructure(int step) {
  const auto& p = inputmodule::t_input_paras;
  for (int i = 0; i < p.pop_size; ++i) {
    struct_type& g = structmodule::t_gstruct[static_cast<size_t>(i)];
    struct_type& o = structmodule::t_pstruct[static_cast<size_t>(i)];
    int code = 0;
    struct_type* r = record_of(g, code);
    g.formula_units = code;
    structmodule::vscediff = step >= 15 ? 0.0 : 0.5;
    const int n = g.natom;
    // A member without a record of exactly its composition is left alone.
    if (!r || !sized_for(g, n) || !sized_for(o, n) || !sized_for(*r, n)) continue;
    if (step == 2) {
      copy_structure(o, g, *r, *r, n);
      continue;
    }
    const double d = o.energy - r->energy;
    if (d > 0.0 && d < structmodule::vscediff) {
      if (base::random_uniform() > 0.5) copy_structure(o, g, *r, *r, n);
    } else if (d <= 0.0) {
      copy_structure(o, g, *r, *r, n);
    }
    copy_structure(*r, *r, o, g, r->natom);
  }
}
