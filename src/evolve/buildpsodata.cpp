// Per-generation update of the local-best lists and the choice of the kept
// structure a member steers to.
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "base/fatal.h"
#include "evolve/psomodule.h"
#include "input/inputmodule.h"
#include "population/structmodule.h"

using psomodule::pso_num;
using psomodule::pso_struct;
using structmodule::t_gstruct;
using structmodule::t_pstruct;

namespace {

// Two fitness values are distinct entries only when they differ by more than this.
constexpr double kDistinct = 0.01;

bool usable_fitness(double f) { return f < failure_value; }  // false for NaN

// A strict "differs by more than 0.01" that a NaN difference never passes.
bool differs(double a, double b) { return std::fabs(a - b) > kDistinct; }

// A kept structure must be writable: no coordinate or cell value may be NaN.
bool finite_structure(const struct_type& m) {
  for (const auto& row : m.lat_matrix)
    for (double x : row)
      if (!std::isfinite(x)) return false;
  for (int a = 0; a < m.natom && a < static_cast<int>(m.pos.size()); ++a)
    for (double x : m.pos[a])
      if (!std::isfinite(x)) return false;
  return static_cast<int>(m.pos.size()) >= m.natom;
}

void keep(pso_struct_type& slot, const struct_type& m) {
  slot.natom = m.natom;
  slot.formula_units = m.formula_units;
  slot.energy = m.fitness;
  slot.lat_matrix = m.lat_matrix;
  slot.pos.assign(m.pos.begin(), m.pos.begin() + std::min<size_t>(m.pos.size(), std::max(m.natom, 0)));
  slot.simf1 = m.simf1;
  slot.type_num = m.type_num;
  slot.atomid = m.atomid;
}

}  // namespace

int lbest_group(int m) {
  const auto& p = inputmodule::t_input_paras;
  int g;
  if (p.crystal && !p.vsc) {
    g = t_pstruct[m].formula_units - p.number_of_formula[0];
  } else if (p.crystal) {
    // The group of the member's own composition, from its species counts:
    // a slot's stored code may be that of the composition it was made for,
    // not of the member read back into it.
    int code = 0;
    vscntype2nfu(t_pstruct[m].type_num, code, 1);
    g = code - 1;  // the composition code counts from 1
  } else if (p.two_d || p.lfilm) {
    g = 0;
  } else if (p.mol) {
    g = t_pstruct[m].formula_units - p.number_of_formula[0];
  } else {
    base::fatal("ERROR: local-best lists need a crystal, layer, film or molecular-crystal run");
  }
  if (g < 0 || g >= static_cast<int>(pso_num.size()))
    base::fatal("ERROR: member " + std::to_string(m + 1) + " belongs to no local-best group (group " +
                std::to_string(g + 1) + " of " + std::to_string(pso_num.size()) + ")");
  return g;
}

void buildpsodata(int /*step*/, int n, const std::vector<int>& sortid) {
  const int lmax = pso_struct.n2;
  for (int v = 0; v < n && lmax > 0; ++v) {
    const struct_type& m = t_pstruct[sortid[v]];
    const double e = m.fitness;
    // Failed members rank last and never become a local best.
    if (!usable_fitness(e) || !finite_structure(m)) continue;
    const int g = lbest_group(sortid[v]);
    const int c = pso_num[g];
    if (c == 0) {
      keep(pso_struct(g, 0), m);
      pso_num[g] = 1;
    } else if (c < lmax) {
      if (differs(e, pso_struct(g, c - 1).energy)) {
        keep(pso_struct(g, c), m);
        pso_num[g] = c + 1;
      }
      if (pso_num[g] == lmax) break;
    } else {
      if (e > pso_struct(g, lmax - 1).energy) break;
      int k = 0;
      while (k < lmax && !(pso_struct(g, k).energy > e && differs(e, pso_struct(g, k).energy))) ++k;
      if (k == lmax) continue;
      for (int j = lmax - 1; j > k; --j) std::swap(pso_struct(g, j), pso_struct(g, j - 1));
      keep(pso_struct(g, k), m);
    }
  }
  savepsodata();
}

