/*
 * Holds the population arrays and sets up the records in them. At start-up allocatestruct picks an
 * atom count for each slot according to the kind of run, then gives the slot's trial, optimised
 * and best records arrays of that size through create_struct. Later reallocatestruct rebuilds one
 * slot, in variable-composition runs from the atom counts of its optimised record. Both take new
 * compositions from vscrandomatom and store the code from vscntype2nfu where other runs store the
 * formula units.
 */
#include "population/structmodule.h"

#include <algorithm>

#include "base/basemath.h"
#include "base/fatal.h"
#include "fingerprint/bondcharmatrix.h"
#include "input/inputmodule.h"
#include "input/molinfomodule.h"
#include "spacegroup/spgmodule.h"
#include "population/composition.h"

namespace structmodule {
std::vector<struct_type> t_gstruct;
std::vector<struct_type> t_pstruct;
std::vector<struct_type> t_sstruct;
std::vector<struct_type> vsc_struct;
int struc_type = 0;
double vscediff = 0.0;
}  // namespace structmodule

using structmodule::t_gstruct;
using structmodule::t_pstruct;
using structmodule::t_sstruct;

// Negative counts give empty arrays, but num_species and natom are stored as passed, so the
// scalars and the array sizes agree only for counts of zero or more.
void create_struct(int num_species, int natom, int formula_units, struct_type& record) {
  const int nsp = std::max(num_species, 0);
  const int n = std::max(natom, 0);
  record.num_species = num_species;
  record.natom = natom;
  record.formula_units = formula_units;
  record.type_num.assign(nsp, 0);
  record.atomid.assign(nsp + 1, 0);
  record.atomictype.assign(n, 0);
  record.wyc_oc_list.resize(nsp, kWyckoffPositions, 0);
  record.dist_atom.resize(nsp, nsp, 0.0);
  record.lat_matrix = base::Mat3{};
  record.pos.assign(n, base::Vec3{});
  record.v.assign(n, base::Vec3{});
  record.simf1.resize(bondcharmatrix::kDegrees, nsp, nsp, 0.0);
  // One block of 400 values per unordered species pair, like pairs included: 2 species give 2 * 3
  // / 2 = 3 pairs and 1200 values.
  record.cfr.assign(static_cast<size_t>(nsp) * (nsp + 1) / 2 * 400, 0.0);
}

// Swapping with an empty temporary gives the memory back, which clear() would not do, as it keeps
// the capacity.
void destroy_struct(struct_type& record) {
  std::vector<int>().swap(record.type_num);
  std::vector<int>().swap(record.atomid);
  std::vector<int>().swap(record.atomictype);
  record.wyc_oc_list = base::Array2<int>();
  record.dist_atom = base::Array2<double>();
  record.lat_matrix = base::Mat3{};
  std::vector<base::Vec3>().swap(record.pos);
  std::vector<base::Vec3>().swap(record.v);
  record.simf1 = base::Array3<double>();
  std::vector<double>().swap(record.cfr);
}

namespace {

int count_sum(const std::vector<int>& v) {
  int s = 0;
  for (int x : v) s += x;
  return s;
}

int layer_atoms(const inputmodule::input_paras_type& p) {
  int s = 0;
  for (int x : p.layertype.data) s += x;
  return s;
}

}  // namespace

void allocatestruct() {
  const auto& p = inputmodule::t_input_paras;
  const int popsize = std::max(p.pop_size, 0);
  const int nsp = p.number_of_species;
  if (t_gstruct.empty() && t_pstruct.empty() && t_sstruct.empty()) {
    t_gstruct.resize(popsize);
    t_pstruct.resize(popsize);
    t_sstruct.resize(popsize);
    structmodule::vsc_struct.resize(std::max(p.formula_choices, 0));
  }
  if (p.vsc) vsccreate();

  const bool vsc_crystal = p.crystal && p.vsc;
  std::vector<int> counts;
  int largest = 0;
  for (int i = 0; i < popsize; ++i) {
    int f = 1, n = 0;
    if (p.crystal) {
      if (p.vsc) {
        vscrandomatom(counts);
        for (int& c : counts) c *= p.number_of_formula[0];
        n = count_sum(counts);
        vscntype2nfu(counts, f, 1);
        // These runs get room for twice MaxNumAtom atoms instead of the drawn total; the code f
        // and the species counts still come from the draw.
        if (p.pick_up || p.split) n = 2 * p.max_num_atom;
      } else {
        // The redraws below stop after 10000 tries, and the last f is then used even if it does
        // not fit.
        f = base::rscale(p.number_of_formula[0], p.number_of_formula[1]);
        // Counts that no allowed space group holds are not drawn (the input
        // check made sure one count fits).
        for (int d = 0; d < 10000 && !spgmodule::formula_fits(p, f); ++d)
          f = base::rscale(p.number_of_formula[0], p.number_of_formula[1]);
        n = f * p.atoms_per_formula();
      }
    } else if (p.two_d || p.lfilm) {
      f = 1;
      n = layer_atoms(p);
    } else if (p.mol) {
      f = base::rscale(p.number_of_formula[0], p.number_of_formula[1]);
      n = f * p.atoms_per_formula();
    } else if (p.cluster) {
      if (p.number_of_formula[0] != 1 || p.number_of_formula[1] != 1)
        base::fatal("For cluster structure prediction, NumberOfFormula should be 1 1");
      f = 1;
      n = p.atoms_per_formula();
    } else {
      // Adsorption: the generators set the records up again with the real
      // counts; until then a slot has the size a crystal member would get.
      f = base::rscale(p.number_of_formula[0], p.number_of_formula[1]);
      n = f * p.atoms_per_formula();
    }
    largest = std::max(largest, n);
    create_struct(nsp, n, f, t_gstruct[i]);
    create_struct(nsp, n, f, t_pstruct[i]);
    create_struct(nsp, n, f, t_sstruct[i]);
    struct_type& g = t_gstruct[i];
    std::fill(g.v.begin(), g.v.end(), base::Vec3{});
    // Only the trial record gets species counts here. The optimised record keeps zeros, which
    // reallocatestruct takes as a slot without a composition.
    for (int k = 0; k < nsp; ++k)
      g.type_num[k] = k < static_cast<int>(p.number_elements.size()) ? p.number_elements[k] * f : 0;
    // With variable composition f is a composition code, not a multiplier, so the products just
    // stored are replaced by the drawn counts.
    if (vsc_crystal) {
      for (int k = 0; k < nsp; ++k) g.type_num[k] = counts[k];
      g.cell_volume = n * p.volume;
    }
  }
  // Molecule bookkeeping of the generator, sized for the largest member (the
  // members differ in size when NumberOfFormula is a range).
  if (p.mol) molinfomodule::mol_index.resize(popsize, largest, 3, 0);
}

void reallocatestruct(int i) {
  const auto& p = inputmodule::t_input_paras;
  const int nsp = p.number_of_species;
  int f = base::rscale(p.number_of_formula[0], p.number_of_formula[1]);
  int n = f * p.atoms_per_formula();
  std::vector<int> counts;
  if (p.vsc) {
    // Copied before destroy_struct empties the record. These are already atoms of the whole cell,
    // so only a fresh draw below is multiplied by the formula number.
    counts = t_pstruct[i].type_num;
    counts.resize(std::max(nsp, 0), 0);
    // A cell of no atoms is no member: such a slot draws a new composition.
    if (count_sum(counts) <= 0) {
      vscrandomatom(counts);
      for (int& c : counts) c *= p.number_of_formula[0];
    }
    n = count_sum(counts);
    vscntype2nfu(counts, f, 1);
  }
  // Fitness, energy, gen_code and the other scalars outlive this rebuild; only the arrays, the
  // cell matrix and the size fields are reset.
  destroy_struct(t_gstruct[i]);
  destroy_struct(t_pstruct[i]);
  destroy_struct(t_sstruct[i]);
  create_struct(nsp, n, f, t_gstruct[i]);
  create_struct(nsp, n, f, t_pstruct[i]);
  create_struct(nsp, n, f, t_sstruct[i]);
  if (p.vsc) {
    // All three records keep the composition: a member regenerated again in
    // the same step reads it back from its optimised record.
    for (auto* r : {&t_gstruct[i], &t_pstruct[i], &t_sstruct[i]})
      for (int k = 0; k < nsp; ++k) r->type_num[k] = counts[k];
    t_gstruct[i].cell_volume = n * p.volume;
  }
}

// Draws each species independently and rejects the whole set if its total does not fit. The counts
// returned are per formula, so callers multiply them by NumberOfFormula(1).
void vscrandomatom(std::vector<int>& counts) {
  const auto& p = inputmodule::t_input_paras;
  const int nsp = std::max(p.number_of_species, 0);
  const int nf = p.number_of_formula[0];
  counts.assign(nsp, 0);
  // A draw can succeed only when the smallest composition is below MaxNumAtom.
  long long smallest = 0;
  for (int k = 0; k < nsp && k < 10; ++k)
    smallest += static_cast<long long>(nf) * std::min(p.ctrlrange[k][0], p.ctrlrange[k][1]);
  // With formula number 2 and ranges 1-3 and 2-4 the smallest cell has 2 * 1 + 2 * 2 = 6 atoms:
  // MaxNumAtom 6 stops here, while 7 leaves only the counts 1 and 2.
  if (smallest >= p.max_num_atom)
    base::fatal("ERROR: no composition in @CtrlRange has fewer than MaxNumAtom atoms");
  constexpr int kMaxDraws = 1000000;
  for (int attempt = 0; attempt < kMaxDraws; ++attempt) {
    long long s = 0;
    for (int k = 0; k < nsp; ++k) {
      counts[k] = base::rscale(p.ctrlrange[k][0], p.ctrlrange[k][1]);
      s += static_cast<long long>(nf) * counts[k];
    }
    if (s > 0 && s < p.max_num_atom) return;
  }
  // The check above does not rule this out: if every range is 0 to 0, the smallest total 0 passes,
  // yet each draw fails s > 0.
  base::fatal("ERROR: no composition below MaxNumAtom drawn from @CtrlRange");
}

// Any other mode leaves code as the caller set it, so callers must give it a value first.
void vscntype2nfu(const std::vector<int>& counts, int& code, int mode) {
  if (mode != 1) return;
  code = static_cast<int>(vscmodule::composition_code(counts));
}
