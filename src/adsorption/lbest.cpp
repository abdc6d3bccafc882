// Ranking of an adsorption generation and the adsorption local-best list with
// its file.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "adsorption/search.h"
#include "base/basemath.h"
#include "base/fatal.h"
#include "base/textio.h"
#include "population/localbest.h"
#include "fingerprint/bondcharmatrix.h"
#include "input/inputmodule.h"
#include "population/ranking.h"
#include "population/structmodule.h"
#include "base/files.h"

using base::Vec3;
using psomodule::pso_num;
using psomodule::pso_struct;
using structmodule::t_pstruct;

namespace {

// Ranks a generation and keeps a list of low-energy structures whose energies differ, both in
// memory and in a text file. sortresultsadsor sorts the fitness values and, when ialgo is 1 or 2,
// has buildpsodataadsor merge the new members with the kept entries. The result goes to row 0 of
// pso_struct with its length in pso_num[0], and savepsodataadsor writes it out. readdataadsor
// restores the same state, so it must read the records in exactly the order in which they are
// written.
constexpr double kFirstTolerance = 0.009999999776482582;  // single-precision 0.01

// Atoms of the largest structure the run can hold; every member and every
// entry holds exactly this many (NumberOfFormula is 1 1 in adsorption runs).
int atom_capacity() {
  const auto& p = inputmodule::t_input_paras;
  return p.number_of_formula[1] * p.atoms_per_formula();
}

// Each candidate holds its own energy, lattice and positions, so the list can be overwritten while
// earlier entries still take part in the selection.
struct Candidate {
  double energy = 0.0;
  base::Mat3 lat{};
  std::vector<Vec3> pos;
  base::Array3<double> simf1;
};

// A NaN energy would compare false with everything: it would upset the exchange sort and count as
// distinct from every kept entry.
bool finite_candidate(const Candidate& c) {
  if (!std::isfinite(c.energy)) return false;
  for (const auto& row : c.lat)
    for (double x : row)
      if (!std::isfinite(x)) return false;
  for (const Vec3& f : c.pos)
    for (double x : f)
      if (!std::isfinite(x)) return false;
  return true;
}

// Indices into cand of the list: the lowest energy first, then, pass by pass
// with a tolerance halved from 0.01 down to the floor, the candidates in
// ascending energy that lie at least the tolerance away from every one kept.
std::vector<int> select(const std::vector<Candidate>& cand, int lmax) {
  std::vector<int> kept;
  psomodule::lgap = static_cast<double>(1.0f / static_cast<float>(lmax));
  if (cand.empty() || lmax < 1) return kept;
  kept.push_back(0);
  if (lmax == 1) return kept;
  // Take energies -5.000, -4.993 and -4.980 with lmax 3. At about 0.01 the second is too close to
  // the first and two are kept; at about 0.005 all three pass and the loop stops.
  for (double tol = kFirstTolerance; tol >= adsorption::kLbestToleranceFloor; tol *= 0.5) {
    psomodule::lgap -= kFirstTolerance;
    // Each pass starts over from the lowest energy, because a looser tolerance can admit
    // candidates that an earlier pass skipped.
    kept.assign(1, 0);
    for (int c = 0; c < static_cast<int>(cand.size()) && static_cast<int>(kept.size()) < lmax; ++c) {
      bool distinct = true;
      // Candidate 0 has a difference of zero from itself, so it is not added a second time.
      for (int k : kept) distinct = distinct && !(std::fabs(cand[k].energy - cand[c].energy) < tol);
      if (distinct) kept.push_back(c);
    }
    // If no pass fills the list, the selection of the last pass stands and may be shorter than
    // lmax.
    if (static_cast<int>(kept.size()) == lmax) break;
  }
  return kept;
}

[[noreturn]] void read_failure(const std::string& why) {
  localbest_read_failure(why);
}


}  // namespace

void sortresultsadsor(int step) {
  const auto& p = inputmodule::t_input_paras;
  const int n = p.pop_size;
  std::vector<double> sorted, values;
  std::vector<int> sortid;
  energy_fitness_and_fingerprints(sorted, values);
  std::cout << " 2222\n";
  // The bounds are inclusive, so an empty generation would otherwise pass -1 as the upper one.
  if (n > 0) base::quick_sort(sorted, 0, n - 1);
  locatesort(sorted, values, n, sortid);
  outputsortfile(step, sorted, n);
  std::cout << " 111\n";
  if (p.ialgo == 1 || p.ialgo == 2) adsorption::buildpsodataadsor(step, n);
  popset(sortid);
  std::cout.flush();
}

namespace adsorption {

void buildpsodataadsor(int step, int n) {
  const auto& p = inputmodule::t_input_paras;
  const int nsp = p.number_of_species;
  const int cap = atom_capacity();
  // Capping by n2 keeps the writes to pso_struct below inside its row.
  const int lmax = std::min(p.number_of_lbest, pso_struct.n2);
  std::vector<Candidate> cand;
  // After the first generation the kept entries compete with the new members.
  if (step != 1 && !pso_num.empty())
    for (int k = 0; k < pso_num[0] && k < pso_struct.n2; ++k) {
      const pso_struct_type& e = pso_struct(0, k);
      Candidate c{e.energy, e.lat_matrix, e.pos, e.simf1};
      // Entries are brought to exactly cap positions, since those selected are stored with natom
      // set to cap.
      c.pos.resize(cap);
      if (finite_candidate(c)) cand.push_back(std::move(c));
    }
  for (int i = 0; i < n; ++i) {
    const struct_type& m = t_pstruct[i];
    // Failed members never become a local best.
    if (!(m.fitness < failure_value) || static_cast<int>(m.pos.size()) < cap) continue;
    // The check above ensures at least cap positions, so the range copied here exists.
    Candidate c{m.fitness, m.lat_matrix, std::vector<Vec3>(m.pos.begin(), m.pos.begin() + cap), m.simf1};
    if (finite_candidate(c)) cand.push_back(std::move(c));
  }
  // Exchange sort into ascending energy.
  for (size_t e = 0; e + 1 < cand.size(); ++e)
    for (size_t j = e + 1; j < cand.size(); ++j)
      if (cand[e].energy > cand[j].energy) std::swap(cand[e], cand[j]);
  const std::vector<int> kept = select(cand, lmax);
  if (step != 1) std::cout << " ddd\n";

  // One set of counts, taken from the first member, is stored with each entry; this relies on all
  // structures having the same composition.
  std::vector<int> counts(std::max(nsp, 0), 0);
  if (n > 0)
    for (int s = 0; s < nsp && s < static_cast<int>(t_pstruct[0].type_num.size()); ++s)
      counts[s] = t_pstruct[0].type_num[s];
  if (pso_num.empty()) pso_num.assign(1, 0);
  for (size_t k = 0; k < kept.size(); ++k) {
    const Candidate& c = cand[kept[k]];
    // Slots past the new length keep their old contents, so pso_num[0] must be respected when
    // reading the row.
    pso_struct_type& e = pso_struct(0, static_cast<int>(k));
    e.natom = cap;
    e.energy = c.energy;
    e.lat_matrix = c.lat;
    e.pos = c.pos;
    e.type_num = counts;
    e.simf1 = c.simf1;
  }
  // The list's true length: getlpsoinfo and the reader steer by it.
  pso_num[0] = static_cast<int>(kept.size());
  std::cout << " local\n";
  savepsodataadsor();
}

void savepsodataadsor() {
  const auto& p = inputmodule::t_input_paras;
  const int nsp = p.number_of_species;
  const int cap = atom_capacity();
  const int kept = pso_num.empty() ? 0 : pso_num[0];
  // The first record is the group count, which readdataadsor requires to be 1, and the second is
  // the number of entries.
  std::string text = " 1\n" + textio::free_int(kept) + "\n";
  for (int k = 0; k < kept; ++k) {
    const pso_struct_type& e = pso_struct(0, k);
    text += textio::exact_real(e.energy) + "\n";
    for (int s = 0; s < nsp; ++s) text += textio::free_int(s < static_cast<int>(e.type_num.size()) ? e.type_num[s] : 0);
    text += "\n";
    // Each record holds one Cartesian component of all three lattice vectors, so the matrix
    // appears transposed in the file; the reader uses the same index order.
    for (int j = 0; j < 3; ++j)
      text += textio::exact_real(e.lat_matrix[0][j]) + textio::exact_real(e.lat_matrix[1][j]) +
              textio::exact_real(e.lat_matrix[2][j]) + "\n";
    for (int a = 0; a < cap; ++a) {
      const Vec3 f = a < static_cast<int>(e.pos.size()) ? e.pos[a] : Vec3{};
      text += textio::exact_real(f[0]) + textio::exact_real(f[1]) + textio::exact_real(f[2]) + "\n";
    }
    text += textio::free_int(p.sim_type) + "\n";
    // Only pairs with t >= s are written: two species give the records (0,0), (0,1) and (1,1). The
    // reader fills in the mirrored pairs.
    for (int s = 0; s < nsp; ++s)
      for (int t = s; t < nsp; ++t) {
        for (int l = 0; l < bondcharmatrix::kDegrees; ++l) {
          const bool have = e.simf1.n1 > l && e.simf1.n2 > s && e.simf1.n3 > t;
          // Read back by its 8-column fields: order parameters lie in [0, 1], so
          // every value fits its field and the columns never shift.
          text += textio::fmt_f(have ? e.simf1(l, s, t) : 0.0, 8, 5);
        }
        text += "\n";
      }
  }
  // The file is replaced only once the complete text has been built.
  replace_localbest_file(text);
}

void readdataadsor() {
  auto& p = inputmodule::t_input_paras;
  const auto text = localbest_source_text();
  // Without a source text the list in memory stays as it is.
  if (!text) return;
  std::istringstream in(*text);
  const int nsp = p.number_of_species;
  const int cap = atom_capacity();
  const int lmax = pso_struct.n2;
  if (pso_num.empty() || pso_struct.n1 < 1) read_failure("the run keeps no local-best list");
  textio::RecordSource src(in);
  try {
    int groups = 0, count = 0;
    textio::ListRead{src}(groups);
    if (groups != 1) read_failure("an adsorption list has one group, the file names " + std::to_string(groups));
    textio::ListRead{src}(count);
    if (count < 0 || count > lmax)
      read_failure("it holds " + std::to_string(count) + " entries, NumberOfLbest is " + std::to_string(lmax));
    // Read into a copy first: a file that fails half-way leaves nothing behind.
    std::vector<pso_struct_type> entries(count);
    int sim = p.sim_type;
    for (int k = 0; k < count; ++k) {
      pso_struct_type& e = entries[k];
      const std::string where = " (entry " + std::to_string(k + 1) + ")";
      // The entry must be sized before it is read, because the loops below run over its type_num
      // and pos.
      psomodule::create_psostruct(nsp, cap, e);
      textio::ListRead{src}(e.energy);
      {
        textio::ListRead r(src);
        for (int& t : e.type_num) r(t);
      }
      int total = 0;
      for (int t : e.type_num) total += t;
      // The positions that follow are read as cap records, so counts with another sum would
      // contradict them.
      if (total != cap) read_failure("the atoms per species do not add up to the run's atoms" + where);
      for (int j = 0; j < 3; ++j) textio::ListRead{src}(e.lat_matrix[0][j], e.lat_matrix[1][j], e.lat_matrix[2][j]);
      for (Vec3& f : e.pos) textio::ListRead{src}(f[0], f[1], f[2]);
      textio::ListRead{src}(sim);
      Candidate c{e.energy, e.lat_matrix, e.pos, {}};
      if (!finite_candidate(c)) read_failure("a value that is not a number" + where);
      std::string line;
      for (int s = 0; s < nsp; ++s)
        for (int t = s; t < nsp; ++t) {
          if (!src.next_record(line)) read_failure("it ends inside a fingerprint" + where);
          // Values are cut out by column rather than by blanks: degree l starts at character 8 *
          // l, so l = 2 begins at 16.
          for (int l = 0; l < bondcharmatrix::kDegrees; ++l)
            e.simf1(l, s, t) = e.simf1(l, t, s) = ::localbest_fixed_field(line, 8 * static_cast<size_t>(l));
        }
    }
    for (int k = 0; k < count; ++k) pso_struct(0, k) = std::move(entries[k]);
    pso_num[0] = count;
    // The value from the last entry read replaces the run's sim_type; an empty list leaves it
    // alone.
    if (count > 0) p.sim_type = sim;
  } catch (const textio::ReadError& err) {
    read_failure(err.what());
  }
}

}  // namespace adsorption
