// Fingerprint cost per candidate (8, 32, 128 atoms), one comparison, and the
// duplicate test of a new candidate against a store of 10,000 entries.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>

#include "../tests/fingerprint/fp_structures.h"
#include "fingerprint/bondcharmatrix.h"
#include "fingerprint/bondcrt.h"
#include "fingerprint/fingerprints.h"
#include "input/inputmodule.h"

namespace {

// Rock salt 8-atom cell, 2x2x1 (32 atoms) and 2x2x2... built from the conventional cell.
fptest::Crystal cell_of(int atoms) {
  base::seed_random(static_cast<std::uint64_t>(atoms));
  fptest::Crystal c = fptest::rocksalt_conventional(4.2);
  if (atoms == 32) c = fptest::supercell(c, 2, 2, 1);
  if (atoms == 128) c = fptest::supercell(c, 2, 2, 4);
  for (auto& p : c.pos)
    for (double& u : p) u += 0.01 * (2.0 * base::random_uniform() - 1.0);
  return c;
}

void BM_BcmCompute(benchmark::State& st) {
  const auto c = cell_of(static_cast<int>(st.range(0)));
  base::Array3<double> f;
  for (auto _ : st) {
    bondcharmatrix::bondcharmatrix_calbcm(1, c.nsp(), c.natom(), c.counts, c.lat, c.pos, f);
    benchmark::DoNotOptimize(f.data.data());
  }
}
BENCHMARK(BM_BcmCompute)->Arg(8)->Arg(32)->Arg(128)->Unit(benchmark::kMicrosecond);

void BM_CfrCompute(benchmark::State& st) {
  const auto c = cell_of(static_cast<int>(st.range(0)));
  std::vector<double> f;
  const auto id = c.atomid();
  for (auto _ : st) {
    bondcrt::storecfr(c.lat, c.pos, id, f);
    benchmark::DoNotOptimize(f.data());
  }
}
BENCHMARK(BM_CfrCompute)->Arg(8)->Arg(32)->Arg(128)->Unit(benchmark::kMicrosecond);

void BM_BcmDistance(benchmark::State& st) {
  base::Array3<double> a, b;
  const auto c1 = cell_of(8), c2 = cell_of(32);
  bondcharmatrix::bondcharmatrix_calbcm(1, 2, c1.natom(), c1.counts, c1.lat, c1.pos, a);
  bondcharmatrix::bondcharmatrix_calbcm(1, 2, c2.natom(), c2.counts, c2.lat, c2.pos, b);
  for (auto _ : st) benchmark::DoNotOptimize(bondcharmatrix_caldis(2, a, b));
}
BENCHMARK(BM_BcmDistance);

void BM_CfrDistance(benchmark::State& st) {
  std::vector<double> a, b;
  const auto c1 = cell_of(8), c2 = cell_of(32);
  bondcrt::storecfr(c1.lat, c1.pos, c1.atomid(), a);
  bondcrt::storecfr(c2.lat, c2.pos, c2.atomid(), b);
  for (auto _ : st) benchmark::DoNotOptimize(bondcrt::calstrdis(a, b, 1, 1, 2));
}
BENCHMARK(BM_CfrDistance);

// A store of 10,000 distinct entries (synthetic, pairwise apart by more than the
// threshold, since the store admits only such entries).
void BM_StoreScanBcm(benchmark::State& st) {
  inputmodule::t_input_paras.number_of_species = 2;
  fingerprints::init_store();
  base::Array3<double> f(11, 2, 2);
  bool similar;
  for (int k = 0; k < 10000; ++k) {
    for (int l = 0; l < 11; l += 2)
      for (int q = 0; q < 4; ++q) f(l, q / 2, q % 2) = base::random_uniform();
    fingerprints::addstructf1(f, similar);
  }
  // The probe repeats the last entry stored: every call scans the whole store.
  std::copy(fingerprints::sf1.end() - 44, fingerprints::sf1.end(), f.data.begin());
  for (auto _ : st) {
    fingerprints::addstructf1(f, similar);
    benchmark::DoNotOptimize(similar);
  }
  st.counters["entries"] = fingerprints::nsimilar;
}
BENCHMARK(BM_StoreScanBcm)->Unit(benchmark::kMicrosecond);

void BM_StoreScanCfr(benchmark::State& st) {
  inputmodule::t_input_paras.number_of_species = 2;
  fingerprints::init_store();
  std::vector<double> f(1200);
  bool similar;
  int tries = 0;
  while (fingerprints::nsimilar < 10000 && tries < 200000) {
    ++tries;
    // Three random Gaussian peaks per section: distinct curves.
    for (int k = 0; k < 3; ++k) {
      double c[3];
      for (double& x : c) x = 400.0 * base::random_uniform();
      for (int m = 0; m < 400; ++m) {
        double v = 0.0;
        for (double x : c) v += std::exp(-0.002 * (m - x) * (m - x));
        f[k * 400 + m] = v;
      }
    }
    fingerprints::addstructf4(f, similar);
  }
  // The probe repeats the last entry stored: every call scans the whole store.
  std::copy(fingerprints::sf4.end() - 1200, fingerprints::sf4.end(), f.begin());
  for (auto _ : st) {
    fingerprints::addstructf4(f, similar);
    benchmark::DoNotOptimize(similar);
  }
  st.counters["entries"] = fingerprints::nsimilar;
}
BENCHMARK(BM_StoreScanCfr)->Unit(benchmark::kMicrosecond);

}  // namespace
