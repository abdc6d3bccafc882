// Costs of the property fitnesses: hardness of one cell, the profile fit of a
// measured pattern and the comparison of one member.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "base/elementconst.h"
#include "base/random.h"
#include "input/inputmodule.h"
#include "property/hardness.h"
#include "property/xrd.h"

namespace {

std::vector<base::Vec3> diamond() {
  return {{0, 0, 0}, {0, .5, .5}, {.5, 0, .5}, {.5, .5, 0},
          {.25, .25, .25}, {.25, .75, .75}, {.75, .25, .75}, {.75, .75, .25}};
}

struct_type silicon(int repeat_x) {
  struct_type s;
  const int n = 8 * repeat_x;
  create_struct(1, n, 1, s);
  s.type_num = {n};
  // Offsets rather than labels: the single species owns atoms 0 to n - 1.
  s.atomid = {0, n};
  s.lat_matrix = {{{5.431 * repeat_x, 0, 0}, {0, 5.431, 0}, {0, 0, 5.431}}};
  // Emptied first so that the push_back calls below leave exactly n positions.
  s.pos.clear();
  for (int r = 0; r < repeat_x; ++r)
    for (auto p : diamond()) s.pos.push_back({(p[0] + r) / repeat_x, p[1], p[2]});
  // A little disorder so the cut-off search takes several steps.
  base::seed_random(1);
  for (auto& p : s.pos)
    for (double& x : p) x += 0.01 * (base::random_uniform() - 0.5);
  return s;
}

void BM_Hardness(benchmark::State& state) {
  // The argument is an atom count, so 8 and 32 become 1 and 4 cubic cells along x.
  const auto s = silicon(static_cast<int>(state.range(0)) / 8);
  hardnessmodule::HardnessConstants c;
  c.rcut = elementconst::atominf("Si", 2);
  c.radius = {elementconst::atominf("Si", 9)};
  c.valence = {4};
  for (auto _ : state) benchmark::DoNotOptimize(hardnessmodule::hardness_of(s, c));
}
BENCHMARK(BM_Hardness)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond);

// A measured pattern of 4001 points (20 to 100 degrees at 0.02), fitted over a
// window of 1 degree.
void BM_ProfileFit(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() / "veltris_bench_fit";
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
  // prepare_measured_pattern takes no arguments, so its settings have to be in this shared record
  // before the timed loop.
  auto& p = inputmodule::t_input_paras;
  p.wave_length = 1.54184;
  // These limits are half angles: 10 to 50 here covers 20 to 100 degrees of the pattern, and 80 /
  // 0.02 + 1 gives its 4001 points.
  p.range_of_2theta = {10.0, 50.0};
  p.step_of_2theta = 0.02;
  // Encloses the silicon (111) reflection, which lies near 28.5 degrees for this cell edge and
  // wavelength.
  p.standard_peak_position = {28.0, 29.0};
  p.element_index = {14};
  p.element_name = {"Si"};
  const auto si = silicon(1);
  const auto sticks = xrdmodule::stick_pattern(si, {14}, 1.54184, 10.0, 50.0);
  xrdmodule::Profile prof;
  xrdmodule::xrdbroad(sticks, 0.02, {0.05, -0.03, 0.04, 0.03, 0.05, 0.5}, 10.0, 50.0, prof);
  {
    std::ofstream out("XRD.data");
    out.precision(17);
    // Leaves out the first two points and the last one, the same trimming BM_Comparison applies to
    // its net pattern. A flat background of 30 is added to the scaled profile.
    for (int k = 2; k + 1 < prof.n; ++k)
      out << prof.x[static_cast<size_t>(k)] << ' ' << 30.0 + 1e6 * prof.y[static_cast<size_t>(k)] << '\n';
  }
  for (auto _ : state) {
    // Reseeding gives each pass the same random sequence, so repeated fits stay comparable.
    base::seed_random(5);
    benchmark::DoNotOptimize(xrdmodule::prepare_measured_pattern());
  }
}
BENCHMARK(BM_ProfileFit)->Unit(benchmark::kSecond)->Iterations(1);

void BM_Comparison(benchmark::State& state) {
  const auto si = silicon(1);
  const auto sticks = xrdmodule::stick_pattern(si, {14}, 1.54184, 10.0, 50.0);
  const xrdmodule::ProfileParams p{0.05, -0.03, 0.04, 0.03, 0.05, 0.5};
  xrdmodule::Profile prof;
  xrdmodule::xrdbroad(sticks, 0.02, p, 10.0, 50.0, prof);
  std::vector<double> net(prof.y.begin() + 2, prof.y.end() - 1);
  // A doubled cell with its own disorder, so the two patterns don't simply coincide. Its sticks
  // are computed before the loop and stay out of the timing.
  const auto other = xrdmodule::stick_pattern(silicon(2), {14}, 1.54184, 10.0, 50.0);
  for (auto _ : state)
    benchmark::DoNotOptimize(xrdmodule::compare_patterns(other, net, p, 0.02, 10.0, 50.0, false));
}
BENCHMARK(BM_Comparison)->Unit(benchmark::kMicrosecond);

}  // namespace
