// Random symmetric crystals per second (struct3dsym), any allowed group.
#include <benchmark/benchmark.h>

#include <vector>

#include "base/array.h"
#include "base/random.h"
#include "input/inputmodule.h"
#include "spacegroup/struct3dsym.h"

// The benchmark asks struct3dsym for one crystal per iteration, for one or two species, and counts
// the calls that return false. The seed is set once before the loop, so the iterations see
// different draws of one fixed sequence.
static void BM_struct3dsym(benchmark::State& state) {
  std::vector<int> counts;
  if (state.range(1) == 1) {
    counts = {static_cast<int>(state.range(0))};
  } else {
    const int n = static_cast<int>(state.range(0));
    // The first species gets a third, rounded down, and the second the rest, so 4 atoms split into
    // 1 and 3.
    counts = {n / 3, n - n / 3};
  }
  const int nsp = static_cast<int>(counts.size());
  int natom = 0;
  for (int c : counts) natom += c;
  inputmodule::t_input_paras.spe_space_group = {0, 0};
  base::Array2<double> dist(nsp, nsp, 1.5);
  base::Array2<int> matrix;
  base::Mat3 lat;
  std::vector<base::Vec3> pos, vel;
  int spg = 0;
  base::seed_random(42);
  int failures = 0;
  for (auto _ : state) {
    const bool ok = struct3dsym(nsp, counts.data(), natom, 15.0 * natom, dist, spg, matrix, lat, pos, vel);
    failures += !ok;
    benchmark::DoNotOptimize(lat);
  }
  state.SetItemsProcessed(state.iterations());
  // This is a plain total, so it grows with the iteration count.
  state.counters["failures"] = failures;
}
BENCHMARK(BM_struct3dsym)
    ->ArgNames({"atoms", "species"})
    ->Args({4, 1})
    ->Args({12, 1})
    ->Args({24, 1})
    ->Args({4, 2})
    ->Args({12, 2})
    ->Args({24, 2})
    ->Unit(benchmark::kMicrosecond);
