// Path generation and renewal: the structures of a path from the end states
// and the atom mapping of the path, and the renewal of the mappings between passes.
#include <cmath>

#include "base/random.h"
#include "input/inputmodule.h"
#include "transition/transtatemodule.h"

namespace transtatemodule {

base::Vec3 dmin(const base::Vec3& p1, const base::Vec3& p2) {
  base::Vec3 out{};
  for (int c = 0; c < 3; ++c) {
    const double d = p1[c] - p2[c];
    double best = d + 1.0;
    if (std::fabs(d) < std::fabs(best)) best = d;
    if (std::fabs(d - 1.0) < std::fabs(best)) best = d - 1.0;
    out[c] = best;
  }
  return out;
}

namespace {

// Pairs (a, b) that, applied in order as exchanges to `from`, turn it into `to`.
void exchange_pairs(int n, const std::vector<int>& to, const int* from, std::vector<std::pair<int, int>>& pairs) {
  std::vector<int> tmp(from, from + n);
  pairs.clear();
  for (int m = 0; m < n; ++m) {
    if (to[m] == tmp[m]) continue;
    for (int k = m; k < n; ++k)
      if (tmp[k] == to[m]) {
        pairs.emplace_back(k, m);
        std::swap(tmp[m], tmp[k]);
      }
  }
}

}  // namespace

void urrannum(int n, std::vector<int>& rant, const int* best_all, const int* best_path, int step,
              bool guide_flag) {
  bool differs = false;
  for (int i = 0; i < n; ++i) differs = differs || rant[i] != best_all[i];
  if (step != 1 && guide_flag && differs) {
    std::vector<std::pair<int, int>> ss1, ss2;
    exchange_pairs(n, rant, best_path, ss1);
    exchange_pairs(n, rant, best_all, ss2);
    for (const auto& [a, b] : ss1)
      if (base::random_uniform() > 0.5) std::swap(rant[a], rant[b]);
    for (const auto& [a, b] : ss2)
      if (base::random_uniform() >= 0.5) std::swap(rant[a], rant[b]);
    return;
  }
  for (int i = 0; i < n; ++i) rant[i] = i;
  const int s = static_cast<int>(n * base::random_uniform()) + 1;
  for (int t = 0; t < s; ++t) {
    // Both positions come from all n atoms, so every atom can change partner.
    const int a = static_cast<int>(base::random_uniform() * n);
    const int b = static_cast<int>(base::random_uniform() * n);
    std::swap(rant[a], rant[b]);
  }
}

void structtranstate(int step, int j, std::vector<base::Vec3>& tau, base::Mat3& lat) {
  const auto& p = inputmodule::t_input_paras;
  const int nsp = p.number_of_species;
  temperature = 1.0;
  const int k = (j - 1) / num_neb;  // path, 0-based
  const int pos_in_path = (j - 1) % num_neb;
  // The fraction is formed in single precision, so that a path of four images
  // places them at the same fractions on every run and platform.
  const double lambda = static_cast<double>(static_cast<float>(pos_in_path) / static_cast<float>(num_neb - 1));
  const auto& is = pos_m[0];
  const auto& fs = pos_m[1];
  std::vector<int> rant;
  for (int g = 0; g < nsp; ++g) {
    const int ng = p.number_elements[static_cast<size_t>(g)];
    if (pos_in_path == 0) {
      if (!(step == 1 && j == 1)) {
        // Path k is judged by its own barrier of the last pass.
        const double ec = energy_c[static_cast<size_t>(k)];
        const double esi = energy_si[static_cast<size_t>(k)];
        bool guide_flag = ec <= energy_ratio;
        if (k + 1 == loc_min && flag_min) guide_flag = false;
        const double r = base::random_uniform();
        if (ec < esi || std::exp(-(ec - esi) / temperature) > r || step == 1)
          for (int i = 0; i < dist_atom.n3; ++i) dist_atom(k, g, i) = distatom_ss(k, g, i);
        rant.assign(static_cast<size_t>(ng), 0);
        for (int i = 0; i < ng; ++i) rant[i] = dist_atom(k, g, i);
        urrannum(ng, rant, &distatom_s(g, 0), &distatom_ss(k, g, 0), step, guide_flag);
        for (int i = 0; i < ng; ++i) dist_atom(k, g, i) = rant[i];
      }
      for (int i = 0; i < ng; ++i) {
        if (step == 1 && j == 1) {
          dist_atom(0, g, i) = i;
          distatom_s(g, i) = i;
        }
        const int m = dist_atom(k, g, i);
        distpos(g, i) = dmin({fs(g, m, 0), fs(g, m, 1), fs(g, m, 2)}, {is(g, i, 0), is(g, i, 1), is(g, i, 2)});
      }
    }
    for (int i = 0; i < ng; ++i)
      for (int c = 0; c < 3; ++c) tau_ts(g, i)[c] = distpos(g, i)[c] * lambda + is(g, i, c);
  }
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) lat[r][c] = (1.0 - lambda) * lat_matrix_trs[r][c] + lambda * lat_matrix_trs2[r][c];
  tau.clear();
  for (int g = 0; g < nsp; ++g)
    for (int i = 0; i < p.number_elements[static_cast<size_t>(g)]; ++i) tau.push_back(tau_ts(g, i));
}

}  // namespace transtatemodule
