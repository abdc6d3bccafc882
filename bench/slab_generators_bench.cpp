// Cost of the symmetric and coordination-driven slab generators: one
// plane-group slab (12 atoms of two species in a square 16 A cell, any group
// of the square type) and one coordination-driven slab (8 oxygens over a 6 x 6
// silicon layer, 2.5 A apart).
#include <benchmark/benchmark.h>

#include "base/elementconst.h"
#include "base/random.h"
#include "surface/slab/coordination.h"
#include "surface/slab/symmetry_surface.h"

namespace {

// Two benchmarks time a slab generator on a hand-built surface and report the share of calls that
// set the ok flag as the success counter. Both seed the random numbers once, before the timed
// loop, so the draws run on from one iteration to the next. The plane-group benchmark passes the
// same surface to each call, while the coordination-driven one gives each call a fresh copy of its
// base slab.
void BM_SymmetrySurface2(benchmark::State& st) {
  elementconst::init_eleconst("COVALENT");
  base::seed_random(1);
  type_surface::surface s;
  s.lat_matrix = {{{16, 0, 0}, {0, 16, 0}, {0, 0, 30}}};
  const std::vector<std::string> elements = {"Si", "O"};
  s.ele.assign(12, elements[0]);
  // Slots 0 to 7 stay Si and 8 to 11 become O, which matches the counts {8, 4} handed to the
  // generator.
  for (int i = 8; i < 12; ++i) s.ele[static_cast<size_t>(i)] = elements[1];
  s.pos.assign(12, base::Vec3{});
  s.sch_box = {{{0.0, 1.0}, {0.0, 1.0}, {0.46, 0.56}}};
  const type_input::input inp;
  int made = 0, spg = 0;
  for (auto _ : st) {
    bool ok = false;
    type_surface::symmetry_surface2(s, inp, elements, {8, 4}, spg, ok);
    made += ok;
  }
  st.counters["success"] = benchmark::Counter(made, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SymmetrySurface2)->Unit(benchmark::kMicrosecond);

void BM_CoordinateInterface(benchmark::State& st) {
  base::seed_random(1);
  type_surface::surface base_slab;
  base_slab.lat_matrix = {{{15, 0, 0}, {0, 15, 0}, {0, 0, 20}}};
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) {
      // Dividing by 6 puts the atoms at 0, 2.5, up to 12.5 A along the 15 A cell, so the spacing
      // continues across the periodic edge.
      base_slab.sub_pos.push_back({i / 6.0, j / 6.0, 0.3});
      base_slab.sub_ele.push_back("Si");
    }
  const std::string oxygen = "O";
  base_slab.ele.assign(8, oxygen);
  base_slab.pos.assign(8, base::Vec3{});
  base_slab.sch_lim_typ = {type_surface::Box{{{0, 1}, {0, 1}, {0.33, 0.42}}}};
  base_slab.sch_id.assign(8, 0);
  type_input::input inp;
  inp.surf_ele = {"O"};
  inp.surf_cnt = {8};
  inp.coor_input = {{"Si", "Si", 0, 0, 2.0, 2.4}, {"Si", "O", 1, 0, 1.5, 1.9}, {"O", "Si", 1, 1, 1.5, 1.9},
                    {"O", "O", 0, 0, 2.2, 2.6}};
  int made = 0;
  for (auto _ : st) {
    // The copy is made inside the loop, so the measured time includes it.
    type_surface::surface s = base_slab;
    bool ok = false;
    type_surface::coordinate_interface(s, inp, ok);
    made += ok;
  }
  st.counters["success"] = benchmark::Counter(made, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_CoordinateInterface)->Unit(benchmark::kMicrosecond);

}  // namespace
