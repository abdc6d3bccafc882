// Cost of the slab clash test (32 slab atoms over 64 substrate atoms, a
// clash-free slab so that every pair is tested), of one plain random slab and
// of one inner-swarm call (12 slab atoms over 32 relaxed substrate atoms).
#include <benchmark/benchmark.h>

#include <ostream>

#include "base/elementconst.h"
#include "base/random.h"
#include "surface/slab/slab_init.h"
#include "surface/slab/slab_swarm.h"
#include "surface/slab/type_surface.h"

namespace {

type_surface::surface bench_slab() {
  elementconst::init_eleconst("COVALENT");
  type_surface::surface s;
  s.lat_matrix = {{{16, 0, 0}, {0, 16, 0}, {0, 0, 30}}};
  for (int i = 0; i < 64; ++i) {  // two substrate layers of 32
    s.sub_ele.push_back("Si");
    s.sub_pos.push_back({(i % 8 + 0.5) / 8.0, (i / 8 % 4 + 0.5) / 4.0, i < 32 ? 0.3 : 0.38});
  }
  for (int i = 0; i < 32; ++i) {
    s.ele.push_back(i % 2 ? "O" : "Si");
    s.pos.push_back({(i % 8 + 0.25) / 8.0, (i / 8 + 0.25) / 4.0, 0.5});
  }
  s.sch_id.assign(32, 0);
  s.sch_lim_typ = {type_surface::Box{{{0.0, 1.0}, {0.0, 1.0}, {0.46, 0.56}}}};
  return s;
}

void BM_DischeckSurfaceNew(benchmark::State& st) {
  const type_surface::surface s = bench_slab();
  bool ok = false;
  for (auto _ : st) {
    type_surface::discheck_surface_new(s, ok);
    benchmark::DoNotOptimize(ok);
  }
  st.counters["clash_free"] = ok;
  // one check = one slab-slab or slab-substrate pair
  st.counters["ns_per_pair"] = benchmark::Counter(32.0 * 32 + 32.0 * 64, benchmark::Counter::kIsIterationInvariantRate |
                                                                          benchmark::Counter::kInvert);
}
BENCHMARK(BM_DischeckSurfaceNew)->Unit(benchmark::kMicrosecond);

void BM_TotalRandomSurface2(benchmark::State& st) {
  base::seed_random(1);
  type_surface::surface s = bench_slab();
  int made = 0;
  for (auto _ : st) made += type_surface::totalrandom_surface2(s);
  st.counters["success"] = benchmark::Counter(made, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_TotalRandomSurface2)->Unit(benchmark::kMicrosecond);

// One inner-swarm call, "SURFACE": 12 slab atoms (Si6 O6) in a 3 A layer over
// two relaxed layers of 16 Si; the swarm runs until its fitness is below
// 0.001 or for 300 iterations of 50 particles.
void BM_IntelligentSurface(benchmark::State& st) {
  elementconst::init_eleconst("COVALENT");
  base::seed_random(3);
  type_subs::subs_type sub;
  sub.subs_lat = {{{12, 0, 0}, {0, 12, 0}, {0, 0, 30}}};
  for (int i = 0; i < 32; ++i) {
    const double shift = i < 16 ? 0.0 : 0.125;
    sub.subele.push_back("Si");
    sub.subpos.push_back({(i % 4 + 0.25) / 4.0 + shift, (i / 4 % 4 + 0.25) / 4.0 + shift, i < 16 ? 0.30 : 0.36});
    sub.relaxed.push_back(true);
  }
  type_input::input inp;
  inp.surf_ele = {"Si", "O"};
  inp.surf_cnt = {6, 6};
  inp.surf_schid.assign(12, 0);
  inp.surface_thickness = 3.0;
  std::vector<std::string> list(6, "Si");
  list.insert(list.end(), 6, "O");
  type_surface::surface cand;
  type_surface::init_surface(cand, sub, inp, list);
  std::ostream quiet(nullptr);  // the progress lines go nowhere
  for (auto _ : st) {
    const bool ok = type_surface::intelligent_surface(cand, sub, inp, inp.surf_ele, inp.surf_cnt, quiet);
    benchmark::DoNotOptimize(ok);
  }
  st.counters["fitness"] = type_surface::inner_swarm_fitness(cand, "SURFACE");
}
BENCHMARK(BM_IntelligentSurface)->Unit(benchmark::kMillisecond);

}  // namespace
