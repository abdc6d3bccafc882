/*
 * Decides which space groups can hold a composition and keeps a working copy of the chosen one.
 * spg_set_list marks the allowed groups in the shared spglist, which the group draw reads, and
 * get_spg_info then copies the table record into spgdata. The input checks use the same marking
 * and overwrite spglist, so it must be filled for the actual composition before a group is drawn.
 */
#include "spacegroup/spgmodule.h"

#include <algorithm>
#include <string>

#include "base/fatal.h"
#include "spacegroup/spgdatainfo.h"

namespace spgmodule {

spgdata_type spgdata;
std::array<int, 230> spglist{};

void spg_set_list(int nsp, const int* counts, std::array<int, 2> spe_space_group) {
  spglist.fill(-1);
  const int lo = spe_space_group[0];
  const int hi = spe_space_group[1];
  if (lo != 0 || hi != 0) {
    spglist.fill(0);
    // Numbers outside 1..230 are skipped and lo > hi allows no group; check_input is what refuses
    // such ranges.
    for (int n = lo; n <= hi; ++n)
      if (n >= 1 && n <= 230) spglist[n - 1] = -1;
  }
  const auto& table = spgdatainfo::spacdata();
  for (int n = 0; n < 230; ++n) {
    if (spglist[n] == 0) continue;
    // Multiplicities do not increase along the list, so the last is the smallest. They refer to
    // the conventional cell, hence the scaling of the primitive counts by lp.
    const int m = table[n].multi[table[n].nwyc - 1];
    const int lp = table[n].nlattice_points;
    if (nsp < 1) {
      spglist[n] = 0;
      continue;
    }
    int smallest = counts[0] * lp;
    for (int j = 1; j < nsp; ++j) smallest = std::min(smallest, counts[j] * lp);
    // This also drops the group when a species has zero atoms, which the remainder test below
    // would let through.
    if (smallest < m) {
      spglist[n] = 0;
      continue;
    }
    // Example: 3 atoms with lp = 2 make 6, which passes for m = 2 but not for m = 4.
    for (int j = 0; j < nsp; ++j)
      if ((counts[j] * lp) % m != 0) {
        spglist[n] = 0;
        break;
      }
  }
}

void spg_set_list(int nsp, const int* counts) {
  spg_set_list(nsp, counts, inputmodule::t_input_paras.spe_space_group);
}

bool any_group_allowed() {
  for (int v : spglist)
    if (v == -1) return true;
  return false;
}

// n is not checked here: the 0 that gen_sg_num returns for an empty list would index before the
// table.
void get_spg_info(int n) {
  const spgdatainfo::spacdata_type& r = spgdatainfo::spacdata()[n - 1];
  spgdata.nwyc = r.nwyc;
  spgdata.nlattice_points = r.nlattice_points;
  spgdata.centring = r.centring;
  spgdata.multi.assign(r.multi.begin(), r.multi.begin() + r.nwyc);
  spgdata.ocflag.assign(r.ocflag.begin(), r.ocflag.begin() + r.nwyc);
  spgdata.oc_probability.assign(r.nwyc, 1.0);
  spgdata.coor.assign(r.coor.begin(), r.coor.begin() + r.nwyc);
  // multi[0] includes the centring copies, so it is the length of both operation lists.
  const int nops = r.multi[0];
  spgdata.pgop.assign(r.symematrix.begin(), r.symematrix.begin() + nops);
  spgdata.tgop.assign(r.tranmatrix.begin(), r.tranmatrix.begin() + nops);
}

namespace {

// Whether the first generation builds crystals with space-group symmetry:
// three-dimensional crystals without a fixed cell or fixed atoms, made by the
// symmetric generator (GenType 1, and prototypes and sub-cells, which fall back
// on it); the grid (2) and symmetry-free (4) generators use no group.
bool uses_space_groups(const inputmodule::input_paras_type& p) {
  return p.crystal && !p.fix_cell && !p.fix_atom && !p.cluster && !p.two_d && !p.lfilm && !p.mol &&
         !p.adsorption && !p.vsc && p.gen_type != 2 && p.gen_type != 4;
}

// Tests the formula times nf, so {1, 2} with nf = 3 becomes {3, 6}, and leaves spglist set for
// that composition.
bool count_fits(const inputmodule::input_paras_type& p, int nf) {
  const int nsp = static_cast<int>(p.number_elements.size());
  std::vector<int> counts(nsp);
  for (int j = 0; j < nsp; ++j) counts[j] = p.number_elements[j] * nf;
  spg_set_list(nsp, counts.data(), p.spe_space_group);
  return any_group_allowed();
}

}  // namespace

bool formula_fits(const inputmodule::input_paras_type& p, int nf) {
  if (!uses_space_groups(p) || p.number_elements.empty()) return true;
  return count_fits(p, nf);
}

void check_input(const inputmodule::input_paras_type& p) {
  const int lo = p.spe_space_group[0];
  const int hi = p.spe_space_group[1];
  if ((lo != 0 || hi != 0) && (lo < 1 || hi > 230 || lo > hi))
    base::fatal("ERROR: 'SpeSpaceGroup' must be 0 0 or lo <= hi in 1..230");
  for (int n : p.number_elements)
    if (n < 1) base::fatal("ERROR: every species needs atoms in 'NumberOfAtoms'");
  if (!uses_space_groups(p) || p.number_elements.empty()) return;
  // Formula counts that no allowed group holds are simply not drawn; the run
  // is refused only when no count of the range fits any allowed group.
  const int f_lo = std::max(1, p.number_of_formula[0]);
  // An upper bound below the lower one is raised to it, so at least one count is tried: 4 and 2
  // give 4..4.
  const int f_hi = std::max(f_lo, p.number_of_formula[1]);
  for (int nf = f_lo; nf <= f_hi; ++nf)
    if (count_fits(p, nf)) return;
  base::fatal_framed(base::frame_centred("ERROR: no space group fits 'NumberOfAtoms'"),
                     "no space group allowed by 'SpeSpaceGroup' can hold 'NumberOfAtoms' x " +
                         std::to_string(f_lo) + ".." + std::to_string(f_hi) + " formula units ('NumberOfFormula')");
}

}  // namespace spgmodule
