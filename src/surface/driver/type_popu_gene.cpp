// The discrete gene representation of slab candidates: the region above the
// substrate cut into a mesh of cells, one symbol or the empty mark per cell;
// the mappings between genes and slab records, random valid genes, the
// composition and bond-order checks, and the one-point crossover with
// per-cell mutation. Every retry loop is bounded (kGeneDraws).
#include <algorithm>
#include <cmath>
#include <iostream>

#include "base/elementconst.h"
#include "base/random.h"
#include "base/textio.h"
#include "surface/driver/type_popu.h"
#include "surface/slab/slab_init.h"
#include "surface/toolkit/xtools.h"

namespace type_popu {
namespace {

size_t mesh_cells(const std::array<int, 3>& mesh) {
  const long long n = static_cast<long long>(mesh[0]) * mesh[1] * mesh[2];
  return static_cast<size_t>(std::max(n, 0LL));
}

// Lattice vectors are stored as columns, so this is the length of vector k.
double column_length(const base::Mat3& m, int k) {
  return std::sqrt(m[0][k] * m[0][k] + m[1][k] * m[1][k] + m[2][k] * m[2][k]);
}


// The cell is trimmed before comparing, so a padded empty mark still counts as empty.
bool is_atom(const std::string& cell) { return textio::trim(cell) != kEmptyCell; }

int atom_count(const std::vector<std::string>& gene) {
  return static_cast<int>(std::count_if(gene.begin(), gene.end(), is_atom));
}

// One cell: species j with probability (C(j) - C(j-1)), empty above C(S).
std::string cell_draw(const std::vector<std::string>& spe, const std::vector<double>& c) {
  // Exactly one random number is used per cell. With species A, B and c = {0.2, 0.5}, r = 0.1
  // gives A, 0.3 gives B and 0.7 leaves the cell empty. c needs an entry for every species.
  const double r = base::random_uniform();
  size_t k = spe.size();
  while (k > 0 && !(c[k - 1] < r)) --k;
  return k < spe.size() ? spe[k] : kEmptyCell;
}

// Counts {4, 6} over 20 cells give {0.2, 0.5}, leaving half the cells empty on average. The total
// must not be zero.
std::vector<double> cumulative(const std::vector<int>& cnt, double total) {
  std::vector<double> c(cnt.size());
  double sum = 0.0;
  for (size_t j = 0; j < cnt.size(); ++j) c[j] = (sum += cnt[j]) / total;
  return c;
}

std::string row_text(const std::vector<std::string>& gene) {
  std::string t;
  for (const auto& g : gene) t += ' ' + (g + std::string(8, ' ')).substr(0, 8);
  return t;
}

}  // namespace

// Slab atoms are appended in cell order, then the substrate is copied in. Velocities and bond
// counts in s are not touched.
void geno2pheno_map(const std::vector<std::string>& gene, double surface_thickness, double forbi_thickness,
                    const std::array<int, 3>& mesh, const type_subs::subs_type& sub, type_surface::surface& s) {
  const int n = atom_count(gene);
  s.ele.clear();
  s.pos.clear();
  s.ele.reserve(static_cast<size_t>(n));
  s.pos.reserve(static_cast<size_t>(n));
  s.lat_matrix = sub.subs_lat;
  const double c = column_length(sub.subs_lat, 2), top = type_surface::substrate_top(sub.subpos);
  // Positions are fractional, so thicknesses are divided by the length of the third lattice
  // vector. The mesh spans the heights from forbi_thickness to surface_thickness above the
  // substrate top.
  const double z0 = top + forbi_thickness / c;
  const double dz = ((surface_thickness - forbi_thickness) / c) / std::max(mesh[2], 1);
  const int m1 = std::max(mesh[0], 1), m2 = std::max(mesh[1], 1);
  for (size_t k = 0; k < gene.size(); ++k) {
    if (!is_atom(gene[k])) continue;
    // The first mesh direction runs fastest. On a 4 x 3 layer, k = 17 gives iz = 1, iy = 1, ix =
    // 1, and the atom sits at the cell centre: x = 1.5 / 4 = 0.375, y = 1.5 / 3 = 0.5.
    const int kk = static_cast<int>(k), iz = kk / (m1 * m2), iy = (kk % (m1 * m2)) / m1, ix = kk - iz * m1 * m2 - iy * m1;
    s.ele.push_back(textio::trim(gene[k]));
    s.pos.push_back({(ix + 0.5) / m1, (iy + 0.5) / m2, z0 + (iz + 0.5) * dz});
  }
  const size_t m = sub.subele.size(), nn = s.ele.size();
  s.sub_ele = sub.subele;
  s.sub_pos = sub.subpos;
  // Slab atoms are free to relax; substrate atoms keep their own flag, and one without a flag
  // counts as fixed.
  s.relaxed.assign(nn + m, true);
  for (size_t k = 0; k < m; ++k) s.relaxed[nn + k] = k < sub.relaxed.size() && sub.relaxed[k];
  s.posindex.assign(nn + m, -1);
}

// The counterpart of geno2pheno_map, but it loses detail: offsets within a cell are dropped, and
// of two atoms falling in the same cell only the later remains. The positions in s are passed to
// unit_constraints and may change.
void pheno2geno_map(std::vector<std::string>& gene, type_surface::surface& s, double surface_thickness,
                    double forbi_thickness, const std::array<int, 3>& mesh) {
  xtools::unit_constraints(s.pos);
  xtools::unit_constraints(s.sub_pos);
  gene.assign(mesh_cells(mesh), kEmptyCell);
  // An empty mesh leaves here, before its counts are used as divisors.
  if (gene.empty()) return;
  const double c = column_length(s.lat_matrix, 2), top = type_surface::substrate_top(s.sub_pos);
  const int m1 = mesh[0], m2 = mesh[1], m3 = mesh[2];
  const double dz = ((surface_thickness - forbi_thickness) / c) / m3;
  // Cell numbers are 1-based here. A coordinate of exactly 0 gives ceil 0 and is raised to 1, and
  // atoms beyond the mesh go to the border cell. Clamping happens before the cast, so a huge value
  // cannot overflow int.
  const auto limit = [](double q, int hi) {
    if (!std::isfinite(q)) return 1;
    return static_cast<int>(std::clamp(q, 1.0, static_cast<double>(hi)));
  };
  for (size_t i = 0; i < s.ele.size(); ++i) {
    const auto& p = s.pos[i];
    // With m1 = 4, x = 0.375 gives ceil(1.5) = 2. Together with iy = 2 and iz = 2 on a 4 x 3
    // layer, the index below is ((1 * 3 + 1) * 4 + 1) = 17, the cell used in geno2pheno_map.
    const int ix = limit(std::ceil(p[0] / (1.0 / m1)), m1);
    const int iy = limit(std::ceil(p[1] / (1.0 / m2)), m2);
    // A region without positive height has no layers to tell apart, so its atoms go to the lowest
    // one.
    const int iz = dz > 0.0 ? limit(std::ceil((p[2] - top - forbi_thickness / c) / dz), m3) : 1;
    gene[static_cast<size_t>(((iz - 1) * m2 + iy - 1) * m1 + ix - 1)] = s.ele[i];
  }
}

// Each listed species must match its count exactly; a species without a count fails the check.
bool num_check_new(const std::vector<std::string>& gene, const std::vector<std::string>& spe,
                   const std::vector<int>& cnt) {
  std::vector<int> have(spe.size(), 0);
  xtools::count_species_exist(gene, spe, have);
  for (size_t j = 0; j < spe.size(); ++j)
    if (j >= have.size() || j >= cnt.size() || have[j] != cnt[j]) return false;
  return true;
}

// Looser than num_check_new: only the total number of atoms matters, and half to one and a half
// times the target passes. A target of 10 accepts 5 to 15.
bool num_check(const std::vector<std::string>& gene, int target) {
  const double n = atom_count(gene);
  return !(n > 1.5 * target || n < 0.5 * target);
}

void bondminmax(const std::string& ele, const std::vector<std::string>& boele,
                const std::vector<std::array<int, 2>>& bomm, int& bmin, int& bmax) {
  // The value -1 tells bo_check that the species has no limits. The first matching entry wins.
  bmin = bmax = -1;
  const std::string e = textio::trim(ele);
  for (size_t k = 0; k < boele.size() && k < bomm.size(); ++k)
    if (textio::trim(boele[k]) == e) {
      bmin = bomm[k][0];
      bmax = bomm[k][1];
      return;
    }
}

void bo_check(const type_surface::surface& s, const type_input::input& inp,
              const std::vector<std::vector<double>>& lap, bool& ok) {
  ok = true;
  const size_t n = s.ele.size();
  for (size_t a = 0; a < n + s.sub_ele.size() && a < lap.size(); ++a) {
    int lo = 0, hi = 0;
    bondminmax(a < n ? s.ele[a] : s.sub_ele[a - n], inp.boele, inp.bomm, lo, hi);
    if (hi == -1) continue;
    // The diagonal of the matrix holds an atom's bond count, slab atoms first and substrate atoms
    // after them. The 0.001 absorbs rounding: with limits 1 to 4, a count of 4 passes and 5 fails.
    const double bonds = lap[a][a];
    if (bonds - hi > 0.001 || lo - bonds > 0.001) {
      ok = false;
      return;
    }
  }
}

bool rand_gene(const type_subs::subs_type& sub, std::vector<std::string>& gene, const type_input::input& inp) {
  std::cout << "Genearte strucutre in disctret resentation: RAND" << std::endl;
  const size_t n = mesh_cells(inp.mesh);
  gene.assign(n, kEmptyCell);
  // The chance of a species is its count over the number of cells, so a draw meets the target
  // composition on average; the checks below sort out the rest.
  const std::vector<double> c = cumulative(inp.surf_cnt, static_cast<double>(n));
  int total = 0;
  for (int k : inp.surf_cnt) total += k;
  bool fixed = !inp.vary_stoichiometry;
  std::vector<int> target = inp.surf_cnt;
  type_surface::surface tmp;
  std::vector<std::vector<double>> lap;
  for (long draws = 1; draws <= kGeneDraws; ++draws) {
    for (auto& cell : gene) cell = cell_draw(inp.surf_ele, c);
    if (fixed) {
      // The composition test needs no geometry and comes first, so most of the costlier work is
      // spent on draws with the right atom numbers.
      if (!num_check_new(gene, inp.surf_ele, target)) continue;
    } else {
      std::vector<int> have(inp.surf_ele.size(), 0);
      xtools::count_species_exist(gene, inp.surf_ele, have);
      int t = 0;
      for (int k : have) t += k;
      // With variable stoichiometry, the first draw holding at least one atom and fewer than the
      // full total sets the composition. For a total of 10, that is 1 to 9 atoms.
      if (t < 1 || t >= total) continue;
      target = have;  // later draws of this call keep this composition
      fixed = true;
    }
    geno2pheno_map(gene, inp.surface_thickness, inp.forbi_thickness, inp.mesh, sub, tmp);
    bool ok = false;
    type_surface::discheck_surface_new(tmp, ok);
    if (!ok) continue;
    if (draws <= kGeneCheckDraws) {
      // The bond matrix serves only the two checks below, so it is no longer built once they are
      // dropped. Composition and distance checks apply to every draw.
      type_surface::cal_lapmat(tmp, lap, inp.max_bond_ratio);
      if (!inp.boele.empty()) {
        bo_check(tmp, inp, lap, ok);
        if (!ok) continue;
      }
      if (inp.connectivity) {
        type_surface::cal_connectivity(lap, ok);
        if (!ok) continue;
      }
    }
    std::cout << "Genearate done. number of tries: " << draws << '\n'
              << "Total surface atoms: " << atom_count(gene) << std::endl;
    return true;
  }
  std::cout << "No gene found after " << kGeneDraws << " draws." << std::endl;
  return false;
}

bool rand_popu_gene(popu_type& node, const type_subs::subs_type& sub, const type_input::input& inp) {
  for (auto& row : node.gene) {
    if (!rand_gene(sub, row, inp)) return false;
    std::cout << row_text(row) << std::endl;
  }
  return true;
}

bool gene_within_targets(const std::vector<std::string>& gene, const std::vector<std::string>& symbols,
                         const std::vector<int>& counts) {
  std::vector<std::string> spe;
  std::vector<int> have;
  xtools::count_species(gene, spe, have);
  for (size_t e = 0; e < spe.size() && e < have.size(); ++e) {
    const std::string entry = textio::trim(spe[e]);
    if (entry == kEmptyCell) continue;
    // Species absent from the target list are not limited. With a target of 4, six atoms pass
    // because 6 is not above 1.5 * 4, and seven fail.
    for (size_t j = 0; j < symbols.size() && j < counts.size(); ++j)
      if (textio::trim(symbols[j]) == entry && have[e] > 1.5 * counts[j]) return false;
  }
  return true;
}

bool random_popu_withoutcheck(popu_type& node, const std::vector<std::string>& symbols,
                              const std::vector<int>& counts) {
  for (auto& row : node.gene) {
    const std::vector<double> q = cumulative(counts, static_cast<double>(row.size()));
    bool accepted = false;
    for (long draws = 0; draws < kGeneDraws && !accepted; ++draws) {
      for (auto& cell : row) cell = cell_draw(symbols, q);
      accepted = gene_within_targets(row, symbols, counts);
    }
    if (!accepted) return false;
  }
  return true;
}

// Numbers are drawn column by column over all rows. Swapping the loops would hand a seeded run
// different values per member. The width comes from the first row, so the others must be as long.
void rand_popu_proba(popu_type& node) {
  const size_t cols = node.proba.empty() ? 0 : node.proba[0].size();
  for (size_t k = 0; k < cols; ++k)
    for (auto& row : node.proba) row[k] = base::random_uniform();
  xtools::array_to_screen(node.proba, "probability", std::cout);
}

std::string rand_char(const std::vector<std::string>& spe, const std::vector<int>& cnt, int total) {
  if (total <= 0 || spe.empty()) {
    // The number is drawn and dropped so that the random sequence advances equally for every cell.
    base::random_uniform();  // one number per cell, as for any other cell
    return kEmptyCell;
  }
  return cell_draw(spe, cumulative(cnt, static_cast<double>(total)));
}

// A child is cut, mutated, tested for its atom number and then for its distances; any failure
// restarts from new parents. The parent pool is the leading rows of parent, so their order decides
// who can breed.
bool bin_crossover(const popu_type& parent, popu_type& child, const type_input::input& inp,
                   const type_subs::subs_type& sub) {
  const size_t p = child.gene.size(), n = p ? child.gene[0].size() : 0;
  if (inp.parent_ratio * static_cast<double>(p) <= 2.0) {
    std::cout << "The product of parent_ratio and popsize <2" << std::endl;
    return false;
  }
  // The cut lies between 2 and n - 1, which needs at least three cells, and two different parents
  // must exist or the draw below could not succeed.
  if (n < 3 || parent.gene.size() < 2 || inp.surf_ele.empty()) {
    std::cout << "No crossover: it needs at least 3 mesh cells, 2 parents and the slab species." << std::endl;
    return false;
  }
  double rsum = 0.0;
  for (const auto& e : inp.surf_ele)
    rsum += elementconst::ele_radii[static_cast<size_t>(xtools::element_for_lookup(e) - 1)];
  // The distance limit is 0.7 times twice the mean species radius: radii 1.1 and 0.7 have mean 0.9
  // and give 1.26.
  const double dmin = 0.7 * 2.0 * rsum / static_cast<double>(inp.surf_ele.size());
  std::cout << "Minimum bond length: " << textio::trim(xtools::real2str(dmin)) << std::endl;
  int total = 0;
  for (int k : inp.surf_cnt) total += k;
  const double pool = static_cast<double>(p) * inp.parent_ratio;
  const int rows = static_cast<int>(parent.gene.size());
  // With a pool of 12 the result lies in 1 to 12, or is 0 when the random number is exactly 0. It
  // is capped at the number of parent rows.
  const auto draw_parent = [&]() { return std::min(static_cast<int>(std::ceil(base::random_uniform() * pool)), rows); };
  type_surface::surface tmp;
  for (size_t i = 0; i < p; ++i) {
    std::vector<std::string>& row = child.gene[i];
    long tries = 0;
    bool accepted = false;
    int p1 = 0, p2 = 0;
    size_t cp = 0;
    for (long attempt = 0; attempt < kGeneDraws && !accepted; ++attempt) {
      p1 = draw_parent();
      p2 = draw_parent();
      if (p1 < 1 || p2 < 1 || p1 == p2) continue;  // parent number 0 is no row: draw again
      // After the swap the lower-numbered parent supplies the head of the child and the other its
      // tail.
      if (p1 > p2) std::swap(p1, p2);
      // uniform over 2 .. N-1, the cells 1 .. cp coming from the first parent
      cp = 2 + static_cast<size_t>(std::floor(base::random_uniform() * static_cast<double>(n - 2)));
      const auto& a = parent.gene[static_cast<size_t>(p1 - 1)];
      const auto& b = parent.gene[static_cast<size_t>(p2 - 1)];
      // The row length is the child's, so parent rows must have at least as many cells. For n = 10
      // and a random number of 0.5, cp is 2 + 4 = 6 and cells 0 to 5 come from a.
      for (size_t k = 0; k < n; ++k) row[k] = k < cp ? a[k] : b[k];
      // Mutation redraws a cell from the target composition, so it can add, remove or exchange an
      // atom, or leave the cell as it was.
      for (size_t k = 0; k < n; ++k)
        if (base::random_uniform() < inp.mutation_ratio) row[k] = rand_char(inp.surf_ele, inp.surf_cnt, static_cast<int>(n));
      if (!num_check(row, total)) continue;
      geno2pheno_map(row, inp.surface_thickness, inp.forbi_thickness, inp.mesh, sub, tmp);
      bool ok = false;
      type_surface::discheck_surface(tmp, dmin, ok);
      // Only children that reach the distance check are counted, so the printed number can be
      // lower than the attempts that the loop limit counts.
      ++tries;
      accepted = ok;
    }
    if (!accepted) {
      std::cout << "Structure " << i + 1 << ": no child found after " << kGeneDraws << " tries." << std::endl;
      return false;
    }
    std::cout << "Structure " << i + 1 << " updated. number of tries: " << tries << '\n'
              << "Parents: " << p1 << "  " << p2 << '\n'
              << "Cross-Point\" " << cp << '\n'
              << "Total surface atoms: " << atom_count(row) << '\n'
              << row_text(row) << std::endl;
  }
  return true;
}

}  // namespace type_popu
