// Symmetric clusters of 38 atoms per second, for each shape of the generator
// family (random point group; the debug files are written once per call).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <vector>

#include "base/array.h"
#include "base/random.h"
#include "cluster/clustergen.h"

static void BM_cluster_generator(benchmark::State& state) {
  const auto shape = static_cast<cluster::Shape>(state.range(0));
  const int counts[] = {38};
  base::Array2<double> dist(1, 1, 0.8);
  base::Mat3 lat{};
  std::vector<base::Vec3> pos;
  int slot = 0, failures = 0;
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(std::filesystem::temp_directory_path());
  base::seed_random(42);
  for (auto _ : state) {
    failures += !cluster::generate_shape(shape, 1, counts, 38, slot, 1.3 * 38, dist, "    ", lat, pos);
    benchmark::DoNotOptimize(lat);
  }
  std::filesystem::current_path(old);
  state.SetItemsProcessed(state.iterations());
  state.counters["failures"] = failures;
}
BENCHMARK(BM_cluster_generator)->ArgName("shape")->Arg(0)->Arg(1)->Arg(2);

