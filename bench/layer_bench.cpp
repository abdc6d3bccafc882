// Cost of one symmetric layer (struct2dsym) and one symmetric film
// (structfilmsym) of 20 atoms.
#include <benchmark/benchmark.h>

#include "base/random.h"
#include "layer/filmmodule.h"
#include "layer/layermodule.h"

namespace {

void BM_Struct2dSym(benchmark::State& st) {
  base::seed_random(1);
  // Four entries of 5 make the 20 atoms passed to struct2dsym, so the two must change together.
  base::Array2<int> lt(2, 2, 5);  // two layers of 5 + 5 atoms
  base::Array2<double> dist(2, 2, 1.3);
  std::vector<int> counts;
  int spg = 0;
  base::Mat3 lat{};
  std::vector<base::Vec3> pos, work;
  int made = 0;
  for (auto _ : st) {
    // Failed attempts are timed as well and add nothing to made. The seed is set only once, before
    // the loop, so successive calls continue the random sequence.
    made += layermodule::struct2dsym(2, 20, 2, lt, 4.0, 10.0, 0.2, 30.0, dist, counts, spg, lat, pos, work);
    benchmark::DoNotOptimize(pos.data());
  }
  // Divides by the iteration count: 80 layers made in 100 calls show as 0.8.
  st.counters["success"] = benchmark::Counter(made, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Struct2dSym)->Unit(benchmark::kMicrosecond);

void BM_StructFilmSym(benchmark::State& st) {
  base::seed_random(1);
  // 8 + 12 gives the total of 20 passed to structfilmsym.
  const int counts[2] = {8, 12};
  base::Array2<double> dist(2, 2, 2.0);
  int sg = 0;
  base::Array2<int> omat;
  base::Mat3 lat{};
  std::vector<base::Vec3> pos, v;
  int made = 0;
  for (auto _ : st) {
    made += filmmodule::structfilmsym(2, counts, 20, 40.0, 5.0, dist, sg, omat, lat, pos, v);
    benchmark::DoNotOptimize(pos.data());
  }
  st.counters["success"] = benchmark::Counter(made, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_StructFilmSym)->Unit(benchmark::kMicrosecond);

}  // namespace
