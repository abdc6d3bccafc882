#include "population/ranking.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/basemath.h"
#include "fingerprint/bondcharmatrix.h"
#include "input/inputmodule.h"
#include "population/structmodule.h"

using structmodule::t_gstruct;
using structmodule::t_pstruct;

int sequentialsearch(const std::vector<double>& values, int n, double x) {
  for (int j = 0; j < n; ++j)
    if (std::fabs(x - values[j]) < kRankTolerance) return j;
  return 0;
}

void locatesort(const std::vector<double>& sorted, std::vector<double>& values, int n,
                std::vector<int>& sortid) {
  // A NaN marks a taken slot: it matches no value, not even another NaN.
  constexpr double taken = std::numeric_limits<double>::quiet_NaN();
  sortid.assign(n, 0);
  for (int r = 0; r < n; ++r) {
    int j = sequentialsearch(values, n, sorted[r]);
    if (!(std::fabs(sorted[r] - values[j]) < kRankTolerance)) {
      // No slot holds this value (it is not a number): take the first slot
      // still free, so every slot appears exactly once.
      j = 0;
      while (j < n - 1 && std::isnan(values[j])) ++j;
    }
    sortid[r] = j;
    values[j] = taken;
  }
}

bool fail_fitness_if_failed(struct_type& m) {
  if (!std::isfinite(m.energy) || m.energy >= failure_value) m.energy = failure_value;
  if (m.energy < failure_value) return false;
  m.fitness = failure_value;
  m.hardness_value = failure_value;
  m.xrd_diff = failure_value;
  m.diff_gap = failure_value;
  m.hull_diff = failure_value;
  return true;
}

void fail_fitness_of_failed_members(int n) {
  n = std::min<int>(n, static_cast<int>(t_pstruct.size()));
  for (int i = 0; i < n; ++i) fail_fitness_if_failed(t_pstruct[i]);
}

namespace {

// A fitness that is not a finite number marks a failed member too.
void mark_failures(struct_type& m) {
  if (!fail_fitness_if_failed(m) && !std::isfinite(m.fitness)) m.fitness = failure_value;
}

void fitness_and_fingerprints(bool energy_only, std::vector<double>& sorted, std::vector<double>& values) {
  const auto& p = inputmodule::t_input_paras;
  const int n = p.pop_size;
  sorted.resize(n);
  values.resize(n);
  for (int i = 0; i < n; ++i) {
    struct_type& m = t_pstruct[i];
    if (energy_only) m.fitness = m.energy;
    else if (p.lxrd) m.fitness = m.xrd_diff;
    else if (p.hardness) m.fitness = m.hardness_value;
    else if (p.band_gap_design) m.fitness = m.diff_gap;
    // The TCO limits only filter; the members that pass are ranked by energy.
    else if (p.tco) m.fitness = m.energy;
    else if (p.vsc) m.fitness = m.hull_diff;
    else m.fitness = m.energy;
    mark_failures(m);
    sorted[i] = values[i] = m.fitness;
    bondcharmatrix::bondcharmatrix_calbcm(1, m.num_species, m.natom, m.type_num, m.lat_matrix, m.pos,
                                          m.simf1);
  }
}

}  // namespace

void rank_generation(int step, bool cluster, LocalBestRefresh refresh) {
  const auto& p = inputmodule::t_input_paras;
  const int n = p.pop_size;
  std::vector<double> sorted, values;
  std::vector<int> sortid;
  fitness_and_fingerprints(cluster, sorted, values);
  if (n > 0) base::quick_sort(sorted, 0, n - 1);
  locatesort(sorted, values, n, sortid);
  outputsortfile(step, sorted, n);
  if ((p.ialgo == 1 || p.ialgo == 2) && refresh) refresh(step, n, sortid);
  popset(sortid);
  if (cluster || p.ialgo != 3) return;

  // Bee colony: a slot that has not improved by more than 0.001 for three
  // generations in a row, or has just improved or been reset, becomes a scout.
  constexpr double kImprovement = 0.0010000000474974513;
  for (int i = 0; i < n; ++i) {
    struct_type& m = t_pstruct[i];
    if (t_gstruct[i].gen_code == gen_abc_scout || step == 1) {
      m.abc_trials = 0;
      m.abc_best = m.fitness;
    } else if (m.abc_best - m.fitness > kImprovement) {
      m.abc_best = m.fitness;
      m.abc_trials = 0;
    } else {
      ++m.abc_trials;
      if (m.abc_trials > 2) {
        m.gen_code = gen_abc_scout;
        m.abc_trials = 0;
      }
    }
    if (m.abc_trials <= 0) {
      m.abc_trials = 0;
      m.gen_code = gen_abc_scout;
    }
    t_gstruct[i].gen_code = m.gen_code;
  }
}

void energy_fitness_and_fingerprints(std::vector<double>& sorted, std::vector<double>& values) {
  fitness_and_fingerprints(true, sorted, values);
}

