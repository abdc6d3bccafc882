/*
 * Keeps two memories of a cluster search: the best result of every slot and a short list of
 * low-energy clusters. Each generation enters through buildpsodataclu, which updates the slot
 * copies, lets choose_list fill group 0 of pso_struct in step 1, and then writes that group out.
 * On a resumed run readdataclu parses the same text back, so its order of records has to match
 * savepsodataclu exactly. The flags in filled are not part of that text.
 */
#include "cluster/clusterlbest.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/fatal.h"
#include "base/textio.h"
#include "population/localbest.h"
#include "fingerprint/bondcharmatrix.h"
#include "input/inputmodule.h"
#include "population/structmodule.h"
#include "base/files.h"

using psomodule::pso_num;
using psomodule::pso_struct;
using structmodule::t_pstruct;
using structmodule::t_sstruct;

namespace {

constexpr int kDegrees = bondcharmatrix::kDegrees;

// Parallel to t_sstruct: the energy stored there is compared only when the slot's flag is set.
std::vector<char> filled;

bool cluster_usable(const struct_type& m) { return std::isfinite(m.energy) && m.energy < failure_value; }

}  // namespace

// Entries missing from either array count as zero, so differently sized fingerprints can be
// compared. With two species there are three pairs: a single entry differing by 3 gives sqrt(9 /
// 3) = 1.73. The pair count is the divisor, so nsp must be at least 1.
double cluster::lbest_distance(const base::Array3<double>& x, const base::Array3<double>& y, int nsp) {
  double sum = 0.0;
  for (int a = 0; a < nsp; ++a)
    for (int b = a; b < nsp; ++b)
      for (int l = 2; l < kDegrees; l += 2) {
        const double u = (x.n1 > l && x.n2 > a && x.n3 > b) ? x(l, a, b) : 0.0;
        const double v = (y.n1 > l && y.n2 > a && y.n3 > b) ? y(l, a, b) : 0.0;
        sum += (u - v) * (u - v);
      }
  return std::sqrt(sum / static_cast<double>(static_cast<float>(nsp * (nsp + 1) / 2)));
}

namespace {

void keep(pso_struct_type& e, const struct_type& m, int natom) {
  e.energy = m.energy;
  e.natom = natom;
  e.lat_matrix = m.lat_matrix;
  // Copies at most natom positions, and the resize below pads a shorter source, so a kept entry
  // holds exactly natom.
  e.pos.assign(m.pos.begin(), m.pos.begin() + std::min<size_t>(m.pos.size(), natom));
  e.pos.resize(natom);
  e.simf1 = m.simf1;
}

// Generation 1: the lowest-energy usable cluster first, then clusters at least
// lgap away from every kept one, lgap lowered pass by pass until the list is
// full. A population with too few usable clusters keeps what it has once
// every candidate is accepted.
void choose_list(int n) {
  const auto& p = inputmodule::t_input_paras;
  const int nsp = p.number_of_species;
  const int natom = p.atoms_per_formula();
  const int lmax = std::min(p.number_of_lbest, pso_struct.n2);
  std::vector<int> cand;
  for (int e = 0; e < n; ++e)
    if (cluster_usable(t_pstruct[e])) cand.push_back(e);
  // Exchange sort into ascending energy (equal energies may change order).
  for (size_t i = 0; i + 1 < cand.size(); ++i)
    for (size_t j = i + 1; j < cand.size(); ++j)
      if (t_pstruct[cand[j]].energy < t_pstruct[cand[i]].energy) std::swap(cand[i], cand[j]);
  // Zeroed first so that the early return leaves an empty list, not a stale count.
  pso_num[0] = 0;
  if (cand.empty() || lmax < 1) return;
  keep(pso_struct(0, 0), t_pstruct[cand[0]], natom);
  int k = 1;
  psomodule::lgap = static_cast<double>(1.0f / static_cast<float>(lmax));
  if (lmax > 1) {
    constexpr double kStep = static_cast<double>(0.01f);
    for (;;) {
      // The step comes off before the first test: with room for four the gap starts at 0.25 and
      // the first pass uses 0.24.
      psomodule::lgap -= kStep;
      // Each pass drops the earlier picks except the lowest-energy cluster in place 0 and chooses
      // again in energy order, since a smaller gap can admit a lower-energy cluster.
      k = 1;
      for (size_t i = 0; i < cand.size() && k < lmax; ++i) {
        const struct_type& c = t_pstruct[cand[i]];
        bool far = true;
        for (int m = 0; m < k && far; ++m) far = !(cluster::lbest_distance(c.simf1, pso_struct(0, m).simf1, nsp) < psomodule::lgap);
        if (far) keep(pso_struct(0, k++), c, natom);
      }
      if (k >= lmax || psomodule::lgap <= 0.0) break;
    }
  }
  pso_num[0] = k;
}

}  // namespace

namespace cluster {

bool best_copy_filled(int i) { return i >= 0 && i < static_cast<int>(filled.size()) && filled[i]; }

// With the flags gone, the next usable result of a slot is stored whatever energy t_sstruct still
// holds.
void reset_best_copies() { filled.clear(); }

void savepsodataclu() {
  const auto& p = inputmodule::t_input_paras;
  const int nsp = p.number_of_species;
  const int kept = pso_num.empty() ? 0 : pso_num[0];
  std::string text = textio::free_int(kept) + "\n";
  for (int k = 0; k < kept; ++k) {
    const pso_struct_type& e = pso_struct(0, k);
    text += textio::exact_real(e.energy) + "\n";
    text += textio::free_int(e.natom) + "\n";
    for (int r = 0; r < 3; ++r)
      text += textio::exact_real(e.lat_matrix[r][0]) + textio::exact_real(e.lat_matrix[r][1]) +
              textio::exact_real(e.lat_matrix[r][2]) + "\n";
    for (int j = 0; j < e.natom; ++j) {
      // Missing positions are written as zeros, so the number of records fits the atom count that
      // readdataclu relies on.
      const base::Vec3 f = j < static_cast<int>(e.pos.size()) ? e.pos[j] : base::Vec3{};
      text += textio::exact_real(f[0]) + textio::exact_real(f[1]) + textio::exact_real(f[2]) + "\n";
    }
    for (int a = 0; a < nsp; ++a)
      for (int b = 0; b < nsp; ++b) {
        for (int l = 0; l < kDegrees; ++l)
          text += textio::exact_real(e.simf1.n1 > l && e.simf1.n2 > a && e.simf1.n3 > b ? e.simf1(l, a, b) : 0.0);
        text += "\n";
      }
  }
  replace_localbest_file(text);
}

}  // namespace cluster

void buildpsodataclu(int step, int n, const std::vector<int>& /*sortid*/) {
  const auto& p = inputmodule::t_input_paras;
  n = std::min<int>(n, static_cast<int>(std::min(t_pstruct.size(), t_sstruct.size())));
  if (step == 1) filled.assign(n, 0);
  // Covers a process whose first call has a step above 1, where no flags exist yet.
  if (static_cast<int>(filled.size()) < n) filled.resize(n, 0);
  for (int e = 0; e < n; ++e) {
    const struct_type& m = t_pstruct[e];
    if (!cluster_usable(m)) continue;
    // The flag is tested first because an unfilled slot has no energy worth comparing; on a tie
    // the older copy stays.
    if (!filled[e] || m.energy < t_sstruct[e].energy) {
      t_sstruct[e] = m;
      filled[e] = 1;
    }
  }
  // Without a list to fill, the slot copies above are still brought up to date, but nothing is
  // saved.
  if (pso_num.empty() || pso_struct.n1 < 1) return;
  if (step == 1) choose_list(n);
  for (int k = 0; k < pso_struct.n2; ++k) pso_struct(0, k).natom = p.atoms_per_formula();
  cluster::savepsodataclu();
}

void readdataclu() {
  auto& p = inputmodule::t_input_paras;
  const auto text = localbest_source_text();
  if (!text) return;
  std::istringstream in(*text);
  if (pso_num.empty() || pso_struct.n1 < 1) return;
  const int nsp = p.number_of_species;
  const int natom = p.atoms_per_formula();
  textio::RecordSource src(in);
  // Everything is parsed and checked in this buffer, and pso_struct is touched only after the last
  // entry has passed.
  std::vector<pso_struct_type> read;
  try {
    int count = 0;
    textio::ListRead{src}(count);
    // Checked before the resize, so a garbled count cannot ask for a huge buffer.
    if (count < 0 || count > pso_struct.n2)
      localbest_read_failure("it holds " + std::to_string(count) + " clusters, the list has room for " +
                             std::to_string(pso_struct.n2));
    read.resize(count);
    for (int k = 0; k < count; ++k) {
      pso_struct_type& e = read[k];
      const std::string where = " (cluster " + std::to_string(k + 1) + ")";
      textio::ListRead{src}(e.energy);
      textio::ListRead{src}(e.natom);
      if (e.natom != natom)
        localbest_read_failure("a cluster of " + std::to_string(e.natom) + " atoms, the search has " +
                               std::to_string(natom) + where);
      for (int r = 0; r < 3; ++r) textio::ListRead{src}(e.lat_matrix[r][0], e.lat_matrix[r][1], e.lat_matrix[r][2]);
      e.pos.resize(natom);
      for (auto& f : e.pos) textio::ListRead{src}(f[0], f[1], f[2]);
      e.simf1.resize(kDegrees, nsp, nsp, 0.0);
      for (int a = 0; a < nsp; ++a)
        for (int b = 0; b < nsp; ++b) {
          // One reader serves the whole row, because savepsodataclu writes all degrees of a pair
          // on one line.
          textio::ListRead r(src);
          for (int l = 0; l < kDegrees; ++l) r(e.simf1(l, a, b));
        }
      bool finite = std::isfinite(e.energy);
      for (const auto& row : e.lat_matrix)
        for (double x : row) finite = finite && std::isfinite(x);
      for (const auto& f : e.pos)
        for (double x : f) finite = finite && std::isfinite(x);
      for (double x : e.simf1.data) finite = finite && std::isfinite(x);
      if (!finite) localbest_read_failure("a value that is not a number" + where);
    }
  } catch (const textio::ReadError& err) {
    localbest_read_failure(err.what());
  }
  const int count = static_cast<int>(read.size());
  for (int k = 0; k < count; ++k) {
    pso_struct_type& e = pso_struct(0, k);
    e.energy = read[k].energy;
    e.natom = read[k].natom;
    e.lat_matrix = read[k].lat_matrix;
    e.pos = std::move(read[k].pos);
    e.simf1 = std::move(read[k].simf1);
  }
  pso_num[0] = count;
  // The file's list length holds from here on; an empty list leaves the key alone.
  if (count >= 1) p.number_of_lbest = count;
}
