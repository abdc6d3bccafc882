// Onlooker placements of the bee colony per CPU second: the group and a
// Wyckoff occupation are fixed, and each call draws a lattice and new free
// coordinates for the same positions. Groups with many operations (Fm-3m,
// Pm-3m) make long orbits; Pnma short ones. Only the generator's own CPU time
// is counted; the occupation draw runs outside it.
#include <benchmark/benchmark.h>

#include <ctime>
#include <vector>

#include "base/array.h"
#include "base/random.h"
#include "evolve/sabcmodule.h"
#include "spacegroup/spgmodule.h"
#include "spacegroup/wyckoff.h"

namespace {

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Two species of `each` atoms each, 16 A^3 per atom, 1.8 A apart.
void BM_onlooker(benchmark::State& state) {
  const int group = static_cast<int>(state.range(0));
  const int each = static_cast<int>(state.range(1));
  const std::vector<int> counts = {each, each};
  const int nsp = 2, natom = 2 * each;
  const base::Array2<double> dist(nsp, nsp, 1.8);
  base::Array2<int> wyc;
  base::Mat3 lat{};
  std::vector<base::Vec3> pos, vel;
  base::seed_random(20260102);
  spgmodule::spg_set_list(nsp, counts.data(), {group, group});
  double generator_cpu = 0.0;
  long calls = 0, built = 0;
  for (auto _ : state) {
    state.PauseTiming();
    spgmodule::get_spg_info(group);
    bool drawn = false;
    for (int d = 0; d < 500 && !drawn; ++d) drawn = genocmatrix(nsp, counts.data(), wyc);
    state.ResumeTiming();
    if (!drawn) continue;
    const double t0 = cpu_seconds();
    int sgid = group;
    bool ok = false;
    sabcmodule::struct3dsymabconl(nsp, counts.data(), natom, natom * 16.0, dist, sgid, wyc, lat, pos, vel, ok);
    generator_cpu += cpu_seconds() - t0;
    ++calls;
    built += ok ? 1 : 0;
  }
  state.counters["built_per_cpu_s"] = generator_cpu > 0 ? built / generator_cpu : 0.0;
  state.counters["failed_calls_pct"] = calls > 0 ? 100.0 * (calls - built) / calls : 0.0;
}

}  // namespace

BENCHMARK(BM_onlooker)->ArgNames({"group", "each"})->Args({225, 8})->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_onlooker)->ArgNames({"group", "each"})->Args({221, 4})->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_onlooker)->ArgNames({"group", "each"})->Args({62, 4})->Iterations(200)->Unit(benchmark::kMillisecond);
