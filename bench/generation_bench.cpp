// Valid symmetric crystals per CPU second, as a user would quote them: for each
// composition a group is drawn from 2..230 once per call and fixed for that
// call (a failed call counts), and every crystal returned is checked by spglib
// at 1e-3 and by the all-images minimum-distance test. Only the generator's own
// CPU time is counted; the checks run outside it.
#include <benchmark/benchmark.h>

#include <ctime>
#include <string>
#include <vector>

#include "base/array.h"
#include "base/random.h"
#include "input/inputmodule.h"
#include "spacegroup/spgmodule.h"
#include "spacegroup/struct3dsym.h"
#include "support/periodic.h"
#include "support/symmetry_oracle.h"

namespace {

struct Composition {
  std::vector<int> counts;
  double volume_per_formula;  // A^3 per formula unit (Si, or Si/Ti + 2 O)
  std::vector<double> dist;   // row-major nsp x nsp minimum distances, A
};

// Si: 20 A^3 per atom, 2.2 A; SiO2: 40 A^3 per SiO2; TiO2: 32 A^3 per TiO2.
Composition composition(int kind, int formula) {
  switch (kind) {
    case 0: return {{formula}, 20.0, {2.2}};
    case 1: return {{formula, 2 * formula}, 40.0, {2.6, 1.5, 1.5, 2.2}};
    default: return {{formula, 2 * formula}, 32.0, {2.6, 1.7, 1.7, 2.2}};
  }
}

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

bool valid(int group, const std::vector<int>& counts, const base::Array2<double>& dist, const base::Mat3& lat,
           const std::vector<base::Vec3>& pos) {
  std::vector<int> types;
  for (size_t s = 0; s < counts.size(); ++s) types.insert(types.end(), counts[s], static_cast<int>(s) + 1);
  if (!testing_support::symmetry_fault(group, lat, pos, types, 1e-3).empty()) return false;
  const int natom = static_cast<int>(types.size());
  for (int i = 0; i < natom; ++i)
    for (int j = i; j < natom; ++j)
      if (testing_support::min_image_distance(lat, pos[i], pos[j], i == j, 3.0) <
          dist(types[i] - 1, types[j] - 1) - 1e-6)
        return false;
  return true;
}

void BM_generation(benchmark::State& state) {
  const Composition c = composition(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const int nsp = static_cast<int>(c.counts.size());
  int natom = 0;
  for (int n : c.counts) natom += n;
  base::Array2<double> dist(nsp, nsp, 0.0);
  for (int i = 0; i < nsp; ++i)
    for (int j = 0; j < nsp; ++j) dist(i, j) = c.dist[i * nsp + j];
  const double volume = c.volume_per_formula * state.range(1);
  base::Array2<int> matrix;
  base::Mat3 lat{};
  std::vector<base::Vec3> pos, vel;
  base::seed_random(20260101);
  double generator_cpu = 0.0;
  long calls = 0, built = 0, good = 0;
  for (auto _ : state) {
    state.PauseTiming();
    spgmodule::spg_set_list(nsp, c.counts.data(), {2, 230});
    const int group = spgmodule::gen_sg_num();
    inputmodule::t_input_paras.spe_space_group = {group, group};
    state.ResumeTiming();
    const double t0 = cpu_seconds();
    int spg = 0;
    const bool ok = struct3dsym(nsp, c.counts.data(), natom, volume, dist, spg, matrix, lat, pos, vel);
    generator_cpu += cpu_seconds() - t0;
    state.PauseTiming();
    ++calls;
    if (ok) {
      ++built;
      good += valid(group, c.counts, dist, lat, pos) ? 1 : 0;
    }
    state.ResumeTiming();
  }
  inputmodule::t_input_paras.spe_space_group = {0, 0};
  state.counters["valid_per_cpu_s"] = generator_cpu > 0 ? good / generator_cpu : 0.0;
  state.counters["failed_calls_pct"] = calls > 0 ? 100.0 * (calls - built) / calls : 0.0;
  state.counters["invalid"] = static_cast<double>(built - good);
  state.counters["calls"] = static_cast<double>(calls);
}

}  // namespace

// kind: 0 Si, 1 SiO2, 2 TiO2; formula units. Fixed call counts, so that the
// large cells (seconds per call) still give a rate and a failure share.
BENCHMARK(BM_generation)->ArgNames({"kind", "formula"})->Args({0, 8})->Iterations(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_generation)->ArgNames({"kind", "formula"})->Args({1, 4})->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_generation)->ArgNames({"kind", "formula"})->Args({1, 8})->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_generation)->ArgNames({"kind", "formula"})->Args({2, 5})->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_generation)->ArgNames({"kind", "formula"})->Args({2, 10})->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_generation)->ArgNames({"kind", "formula"})->Args({2, 30})->Iterations(12)->Unit(benchmark::kMillisecond);
