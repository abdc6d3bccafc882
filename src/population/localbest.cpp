/*
 * Keeps a table of local-best structures, one row per size group, and finds the entry most similar
 * to a given structure. allocate_psolists shapes the table from the run settings, pso_num tells
 * how many slots of a row are filled, and getlpsoinfo compares fingerprints against those. The
 * remaining functions hold the path of the list to read, parse its fixed-width fields and replace
 * the file.
 */
#include "population/localbest.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/fatal.h"
#include "base/files.h"
#include "base/textio.h"
#include "population/structmodule.h"

#include "fingerprint/bondcharmatrix.h"
#include "input/inputmodule.h"

namespace psomodule {

base::Array2<pso_struct_type> pso_struct;
std::vector<int> pso_num;
double lgap = 0.0;

void create_psostruct(int nsp, int natom, pso_struct_type& entry) {
  nsp = std::max(nsp, 0);
  entry.natom = natom;
  entry.pos.assign(std::max(natom, 0), base::Vec3{});
  entry.simf1.resize(bondcharmatrix::kDegrees, nsp, nsp, 0.0);
  entry.type_num.assign(nsp, 0);
  entry.atomid.assign(nsp + 1, 0);
}

// Swapping with empty vectors gives the memory back, which clear() would not do.
void destroy_psostruct(pso_struct_type& entry) {
  std::vector<base::Vec3>().swap(entry.pos);
  entry.simf1 = base::Array3<double>();
  std::vector<int>().swap(entry.type_num);
  std::vector<int>().swap(entry.atomid);
}

// Does nothing once either list has content, so repeated calls keep the stored entries. The order
// of the mode tests matters, as the first that holds decides the groups.
void allocate_psolists() {
  auto& p = inputmodule::t_input_paras;
  if (!pso_struct.empty() || !pso_num.empty()) return;
  const int s = p.atoms_per_formula();
  const int nf1 = p.number_of_formula[0];
  int groups = 0;
  // With 2 starting formula units of 3 atoms, group 0 has 6 atoms and group 1 has 9.
  auto atoms = [&](int g) { return (nf1 + g) * s; };  // g is 0-based
  std::vector<int> natoms;
  if (p.crystal) {
    groups = p.formula_choices;
    // With vsc set, atom counts are not tied to the group, so every entry gets room for the
    // largest allowed structure.
    for (int g = 0; g < groups; ++g) natoms.push_back(p.vsc ? p.max_num_atom : atoms(g));
  } else if (p.two_d || p.lfilm) {
    groups = 1;
    int n = 0;
    if (p.multi_layer >= 1)
      for (int x : p.layertype.data) n += x;
    natoms.push_back(n);
  } else if (p.cluster) {
    groups = 1;
    natoms.push_back(s);
  } else if (p.mol || p.adsorption) {
    groups = p.number_of_formula[1] - nf1 + 1;
    // Writes the group count back into the shared input settings, so this call changes more than
    // the lists.
    p.formula_choices = groups;
    for (int g = 0; g < groups; ++g) natoms.push_back(atoms(g));
  } else {
    return;
  }
  groups = std::max(groups, 0);
  const int lbest = std::max(p.number_of_lbest, 0);
  pso_struct.resize(groups, lbest);
  pso_num.assign(groups, 0);
  for (int g = 0; g < groups; ++g)
    for (int r = 0; r < lbest; ++r) create_psostruct(p.number_of_species, natoms[g], pso_struct(g, r));
}

}  // namespace psomodule

namespace {
std::string& source() {
  static std::string s = kLocalBestFile;
  return s;
}
}  // namespace

const std::string& localbest_source() { return source(); }

void set_localbest_source(std::string path) { source() = std::move(path); }

// Gives no value both for an empty path and for a missing file; the caller cannot tell the two
// apart.
std::optional<std::string> localbest_source_text() {
  if (source().empty() || !base::input_exists(source())) return std::nullopt;
  return base::read_input_text(source());
}

void localbest_read_failure(const std::string& why) {
  base::fatal("ERROR: cannot read '" + localbest_source() + "': " + why);
}

// Reads the 8 characters from col. A line that ends before col, or a blank field, counts as 0,
// while text that is not a number goes to localbest_read_failure.
double localbest_fixed_field(const std::string& line, size_t col) {
  if (col >= line.size()) return 0.0;
  const std::string f = textio::trim(line.substr(col, 8));
  if (f.empty()) return 0.0;
  double v = 0.0;
  if (!textio::parse_real(f, v)) localbest_read_failure("'" + f + "' is not a fingerprint value");
  return v;
}

void replace_localbest_file(const std::string& text) {
  // Written beside the file and renamed over it, so an interrupted write never
  // leaves a truncated list behind for the next resumed run.
  base::write_file_checked(kLocalBestFile, text);
}

// Sets lbest to the 0-based slot in group g whose fingerprint lies closest to structure i. It
// stays 0 when sim_type is not 1 or the group has no slots.
void getlpsoinfo(int i, int g, int& lbest) {
  const auto& p = inputmodule::t_input_paras;
  lbest = 0;
  if (p.sim_type != 1) return;
  const int lmax = psomodule::pso_struct.n2;
  const base::Array3<double>& mine = structmodule::t_pstruct[i].simf1;
  const int nsp = structmodule::t_pstruct[i].num_species;
  double best = std::numeric_limits<double>::infinity();
  for (int k = 0; k < lmax; ++k) {
    // Unfilled slots, and those with arrays too small to compare, keep this large distance and so
    // lose to any filled slot that is nearer.
    double d = 100000.0;
    const base::Array3<double>& kept = psomodule::pso_struct(g, k).simf1;
    const bool comparable = kept.n1 >= 11 && kept.n2 >= nsp && kept.n3 >= nsp && mine.n1 >= 11 &&
                            mine.n2 >= nsp && mine.n3 >= nsp;
    if (k < psomodule::pso_num[g] && comparable) {
      d = 0.0;
      for (int l = 0; l < 11; ++l)
        for (int a = 0; a < nsp; ++a)
          for (int b = 0; b < nsp; ++b) {
            // The squared sum is enough, since only the order of the distances matters.
            const double x = mine(l, a, b) - kept(l, a, b);
            d += x * x;
          }
    }
    // The strict comparison keeps the lowest slot among equal distances.
    if (d < best) {
      best = d;
      lbest = k;
    }
  }
}
