// Composition codes, fractions and formation energies, and the composition list.
#include <algorithm>
#include <cmath>
#include <climits>
#include <fstream>
#include <limits>

#include "base/files.h"
#include "base/scratch.h"
#include "base/fatal.h"
#include "base/textio.h"
#include "input/inputmodule.h"
#include "population/structmodule.h"
#include "vsc/vscmodule.h"

namespace vscmodule {

std::vector<std::vector<double>> list;
int moved_species = 0;

long long code_slots(int max_entry, int nsp, int f) {
  const long long base = std::max(max_entry, 0) + 1LL;
  long long power = 1;
  for (int k = 0; k < nsp; ++k) {
    power *= base;
    if (power > INT_MAX) return -1;
  }
  const long long slots = static_cast<long long>(f) * (power - 1);
  return slots > INT_MAX ? -1 : slots;
}

std::vector<double> fractions(const std::vector<int>& type_num) {
  int total = 0;
  for (int n : type_num) total += n;
  std::vector<double> x;
  for (size_t k = 0; k + 1 < type_num.size(); ++k)
    x.push_back(total > 0 ? static_cast<double>(static_cast<float>(type_num[k]) / static_cast<float>(total)) : 0.0);
  return x;
}

double formation_energy(double e, int natom, const std::vector<int>& type_num) {
  const auto& p = inputmodule::t_input_paras;
  double t = 0.0;
  int total = 0;
  for (size_t k = 0; k < type_num.size(); ++k) {
    total += type_num[k];
    if (k < p.vscenergy.size()) t += type_num[k] * p.vscenergy[k];
  }
  return (natom * e - t) / total;
}

bool usable_energy(double e) { return std::isfinite(e) && e < failure_value; }

bool same_composition(const std::vector<double>& a, const std::vector<double>& b) {
  constexpr double tol = static_cast<double>(1.0e-5f);
  if (b.size() < a.size()) return false;
  for (size_t k = 0; k < a.size(); ++k)
    if (!(std::fabs(a[k] - b[k]) < tol)) return false;
  return true;
}

void read_list_back(const std::string& path, int d) {
  std::istringstream in(base::read_input_text(path));
  auto short_file = [&]() {
    base::fatal("ERROR: '" + path + "' is short or damaged: the composition list cannot be rebuilt");
  };
  textio::RecordSource src(in);
  int dim = 0, points = 0;
  try {
    textio::ListRead{src}(dim, points);
  } catch (const textio::ReadError&) {
    short_file();
  }
  if (dim != d || points < 2 * d) short_file();
  std::string line;
  for (int k = 0; k < 2 * d; ++k)
    if (!src.next_record(line)) short_file();
  list.clear();
  for (int j = 0; j < points - 2 * d; ++j) {
    if (!src.next_record(line)) short_file();
    // Read as words: a number too wide for its field is written whole after a
    // blank, which would shift every later column.
    std::vector<double> col(static_cast<size_t>(d));
    try {
      textio::ListRead r(line);
      for (double& v : col) r.read(v);
    } catch (const textio::ReadError&) {
      short_file();
    }
    list.push_back(std::move(col));
  }
}

void enter_member(const std::vector<int>& type_num, int natom, double energy) {
  const int d = inputmodule::t_input_paras.number_of_species;
  // A failed member has no formation energy: entering it would put a point far
  // above everything and tilt the hull.
  if (!usable_energy(energy)) return;
  std::vector<int> counts(type_num.begin(), type_num.end());
  counts.resize(static_cast<size_t>(d), 0);
  int total = 0;
  for (int n : counts) total += n;
  if (total <= 0) return;
  const double ef = formation_energy(energy, natom, counts);
  if (!std::isfinite(ef)) return;
  std::vector<double> col = fractions(counts);
  for (auto& c : list) {
    if (!same_composition(col, c)) continue;
    if (ef < c.back()) c.back() = ef;
    return;
  }
  col.push_back(ef);
  list.push_back(std::move(col));
}

void rebuild_list(const std::vector<std::pair<std::vector<int>, double>>& members) {
  list.clear();
  for (const auto& [counts, energy] : members) {
    int natom = 0;
    for (int n : counts) natom += n;
    enter_member(counts, natom, energy);
  }
}

}  // namespace vscmodule

void vsclist(int step, int i) {
  using namespace vscmodule;
  const auto& p = inputmodule::t_input_paras;
  const int d = p.number_of_species;
  // A split-mode start reads the list back from the hull input the start
  // before wrote; a pick-up has rebuilt it from the records before it began.
  // It is under results/; a split run begun by an earlier version left it in
  // the working directory, where it is read once the new place has none.
  if (i == 0 && p.split && step > 1) {
    const std::string kept = base::scratch_path(kHullInput);
    read_list_back(base::path_exists(kept) || !base::path_exists(kHullInput) ? kept : std::string(kHullInput), d);
  }
  // Generation 1 starts a new list, whatever a rebuild brought.
  if (step == 1 && i == 0) list.clear();
  const struct_type& g = structmodule::t_gstruct[static_cast<size_t>(i)];
  const struct_type& o = structmodule::t_pstruct[static_cast<size_t>(i)];
  enter_member(g.type_num, g.natom, o.energy);
}
