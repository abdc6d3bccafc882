// Path scoring: the barrier of every path of a pass, the barrier record
// results/TS.dat, the best mappings, the renewal threshold and the mean forces.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <fstream>
#include <sstream>
#include <limits>

#include "base/basemath.h"
#include "base/files.h"
#include "base/textio.h"
#include "input/inputmodule.h"
#include "population/structmodule.h"
#include "transition/transtatemodule.h"

namespace transtatemodule {

namespace {

std::string number(int n) { return textio::trim(base::int_to_char(n)); }

std::string row3(const base::Vec3& v) {
  return textio::free_real(v[0]) + textio::free_real(v[1]) + textio::free_real(v[2]) + "\n";
}

}  // namespace

void transtatescorefun(int step) {
  const auto& p = inputmodule::t_input_paras;
  const auto& pop = structmodule::t_pstruct;
  const int L = num_neb;
  const int paths = p.pop_size / L;
  const double inf = std::numeric_limits<double>::infinity();

  // 1. Barriers: the highest image energy. It bounds a barrier only when it
  // lies above both end states by more than the energy tolerance: an image
  // level with an end state (or below one) relaxed into a minimum, and the path
  // fails rather than rank as a barrier of nearly nothing. An energy that is
  // not a number is a failed structure like any other.
  const auto energy = [&](int k) {
    const double e = pop[static_cast<size_t>(k)].energy;
    return std::isnan(e) ? failure_value : e;
  };
  path_no_rise.assign(static_cast<size_t>(std::max(paths, 0)), false);
  for (int v = 0; v < paths; ++v) {
    const double e_is = energy(v * L);
    const double e_fs = energy(v * L + L - 1);
    double b = L == 2 ? -DBL_MAX : -inf;
    for (int k = v * L + 1; k < v * L + L - 1; ++k)
      if (energy(k) > b) b = energy(k);
    const bool images_back = L > 2 && b < failure_value;
    if (!(b > e_is + energy_tolerance && b > e_fs + energy_tolerance)) {
      path_no_rise[static_cast<size_t>(v)] = images_back && e_is < failure_value && e_fs < failure_value;
      b = failure_value;
    }
    energy_c[static_cast<size_t>(v)] = b;
  }

  // 2. The barrier record. It starts with the first scored pass of the run; a
  // record of an earlier run is kept aside, never written over.
  const std::string ts = "results/TS.dat";
  if (step == 2) base::move_aside(ts);
  std::ostringstream out;
  const auto& first = pop[0];
  for (int v = 0; v < paths; ++v) {
    out << " NTranState = " << number((step - 2) * paths + v + 1) << "\n";
    out << " Potential Barrier=" << textio::free_real(energy_c[static_cast<size_t>(v)]) << "\n";
    out << " Number Images=" << textio::free_int(L) << "\n";
    out << " Number Species= " << textio::free_int(first.num_species) << "\n";
    out << " Ele_num= ";
    for (int g = 0; g < p.number_of_species; ++g) out << textio::free_int(first.type_num[static_cast<size_t>(g)]);
    out << "\n";
    for (int i = 0; i < L; ++i) {
      const auto& rec = pop[static_cast<size_t>(v * L + i)];
      out << " structure_" << number(i + 1) << " = " << textio::free_real(rec.energy) << "\n";
      out << " lat_matrix\n";
      for (int r = 0; r < 3; ++r) out << row3(rec.lat_matrix[r]);
      out << " Atomic Positions\n";
      for (int a = 0; a < rec.natom; ++a) out << row3(rec.pos[static_cast<size_t>(a)]);
    }
  }

  // 3. Best path of the pass: the first of equal lowest barriers.
  double best = inf;
  loc_min = 1;
  for (int v = 0; v < paths; ++v)
    if (energy_c[static_cast<size_t>(v)] < best) {
      best = energy_c[static_cast<size_t>(v)];
      loc_min = v + 1;
    }
  const double pass_min = energy_c[static_cast<size_t>(loc_min - 1)];

  // 4.-6. Bests of the run and of every path, with the mappings behind them.
  const auto copy_path = [](base::Array3<int>& to, int tv, int fv) {
    for (int g = 0; g < to.n2; ++g)
      for (int i = 0; i < to.n3; ++i) to(tv, g, i) = dist_atom(fv, g, i);
  };
  if (step == 2) {
    energy_min_save = pass_min;
    for (int v = 0; v < paths; ++v) energy_si[static_cast<size_t>(v)] = energy_c[static_cast<size_t>(v)];
    distatom_ss = dist_atom;
  }
  if (pass_min <= energy_min_save) {
    energy_min_save = pass_min;
    flag_min = true;
    for (int g = 0; g < distatom_s.n1; ++g)
      for (int i = 0; i < distatom_s.n2; ++i) distatom_s(g, i) = dist_atom(loc_min - 1, g, i);
  } else {
    flag_min = false;
  }
  for (int v = 0; v < paths; ++v)
    if (energy_c[static_cast<size_t>(v)] < energy_si[static_cast<size_t>(v)]) {
      energy_si[static_cast<size_t>(v)] = energy_c[static_cast<size_t>(v)];
      copy_path(distatom_ss, v, v);
    }

  // 7. Closing record.
  out << " nebenergy" << textio::free_real(energy_min_save) << "\n";
  base::append_checked(ts, out.str());

  // 8. Threshold: the r-th lowest barrier, taken from a sorted copy so that the
  // renewal still finds every path's own barrier in energy_c. r stays within 1..P.
  std::vector<double> sorted(energy_c.begin(), energy_c.begin() + paths);
  std::sort(sorted.begin(), sorted.end());
  if (paths > 0) {
    const int r = std::clamp(static_cast<int>(paths * p.pso_ratio), 1, paths);
    energy_ratio = sorted[static_cast<size_t>(r - 1)];
  }

  // 9. Mean force magnitude of every structure.
  const int n = p.atoms_per_formula();
  const int slots = paths * L;
  for (int j = 0; j < slots; ++j) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
      const auto& f = force_scf2(j, i);
      g_sep2(j, i) = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
      sum += g_sep2(j, i);
    }
    g_n[static_cast<size_t>(j)] = n > 0 ? sum / n : 0.0;
  }

  // 10. Force file of the pass.
  const std::string gname = "results/g_" + number(step - 1);
  base::move_aside(gname);
  std::string g;
  for (int j = 0; j < slots; ++j) g += textio::free_int(j + 1) + textio::free_real(g_n[static_cast<size_t>(j)]) + "\n";
  base::write_file_checked(gname, g);
}

}  // namespace transtatemodule
