// Wall time of one relaxation on a fitted GAP model: 64-atom diamond silicon,
// expanded 2 % with atoms moved by up to 0.05 A, relaxed (atoms and cell) to
// ftol 1e-5 eV. The model is fitted once by the program's own fit mode on the
// committed SW training set. The cost per force-field call is measured by
// mlp_ff_calc_bench.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "base/fatal.h"
#include "mlp/ff_relax.h"
#include "mlp/gpr_mb.h"

namespace {

namespace fs = std::filesystem;

void fit_once() {
  static bool done = false;
  if (done) return;
  const fs::path dir = fs::temp_directory_path() / "veltris-mlp-relax-bench";
  fs::create_directories(dir);
  fs::current_path(dir);
  fs::copy_file(fs::path(__FILE__).parent_path().parent_path() / "tests/fixtures/mlp/config", "config",
                fs::copy_options::overwrite_existing);
  std::ofstream("neural.in") << "5.0\n8\n1 0.05 5.0\n1 0.2 5.0\n1 0.5 5.0\n3 2.35 5.0\n3 3.0 5.0\n3 3.8 5.0\n"
                                "2 0.01 5.0\n4 0.01 5.0\n";
  std::ofstream("input.dat") << "NumberOfSpecies = 1\nNameOfAtoms = Si\nrcut = 5.0\nsigma_atom = 0.4\n"
                                "sigma_jitter = 1e-3\nltest = F\n";
  std::streambuf* old = std::cout.rdbuf(nullptr);
  try {
    mlp::run_fit_and_test();
  } catch (const base::ProgramStop&) {
  }
  std::cout.rdbuf(old);
  done = true;
}

void BM_Relax64(benchmark::State& st) {
  fit_once();
  const double d[8][3] = {{0, 0, 0}, {0, .5, .5}, {.5, 0, .5}, {.5, .5, 0},
                          {.25, .25, .25}, {.25, .75, .75}, {.75, .25, .75}, {.75, .75, .25}};
  const double a = 5.4309 * 1.02 * 2;
  std::vector<base::Vec3> start;
  int k = 0;
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j)
      for (int l = 0; l < 2; ++l)
        for (const auto& f : d) {
          const int c[3] = {i, j, l};
          base::Vec3 p{};
          for (int x = 0; x < 3; ++x) p[x] = (f[x] + c[x]) / 2 * a + 0.05 * std::sin(1.7 * k++);
          start.push_back(p);
        }
  const std::vector<int> species(start.size(), 14);
  std::ostream quiet(nullptr);
  for (auto _ : st) {
    base::Mat3 lat{{{a, 0, 0}, {0, a, 0}, {0, 0, a}}};
    std::vector<base::Vec3> pos = start;
    mlp::ff::gap_field field;
    mlp::ff::relax_main_conj(species, lat, pos, {}, 300, 1e-5, 1e-4, field, quiet);
    benchmark::DoNotOptimize(lat);
  }
}
BENCHMARK(BM_Relax64)->Unit(benchmark::kSecond)->Iterations(2);

}  // namespace
