// Shortest periodic images per second (spgmodule::ImageChecker): pairs in an
// ordinary skewed cell (the box of translations), and an atom's own images
// and pairs in a flat cell handed in a sheared basis (the reduced-basis
// search).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "spacegroup/image_checker.h"

static void BM_ShortestImage(benchmark::State& state) {
  const base::Mat3 skewed = {{{3.0, 0.0, 0.0}, {5.6, 0.9, 0.0}, {1.3, 2.0, 2.5}}};
  // a + 3b + 6c is 2.3e-7 Å long.
  const base::Mat3 flat = {{{-78274.306961686598, -16458.608765700093, -34559.606470423976},
                            {23271.772603836798, 3862.0694227672839, 8958.7117739664955},
                            {1409.8315250304865, 812.06674952817536, 1280.5785247585281}}};
  const int kind = static_cast<int>(state.range(0));
  const spgmodule::ImageChecker img(kind == 0 ? skewed : flat);
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-0.5, 0.5);
  std::vector<base::Vec3> fs(64);
  for (auto& f : fs) f = kind == 1 ? base::Vec3{0.0, 0.0, 0.0} : base::Vec3{u(rng), u(rng), u(rng)};
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(img.shortest(fs[i], 2.0, kind == 1));
    i = (i + 1) % fs.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ShortestImage)->ArgName("cell")->Arg(0)->Arg(1)->Arg(2);

// A checker set up per cell: the generators set one up for every candidate.
static void BM_ImageCheckerSetUp(benchmark::State& state) {
  base::Mat3 lat = {{{3.0, 0.0, 0.0}, {5.6, 0.9, 0.0}, {1.3, 2.0, 2.5}}};
  for (auto _ : state) {
    lat[0][0] += 1e-9;
    const spgmodule::ImageChecker img(lat);
    benchmark::DoNotOptimize(img.spacing);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ImageCheckerSetUp);
