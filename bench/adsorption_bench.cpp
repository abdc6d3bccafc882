// Cost of the adsorption distance check (36 substrate atoms, 8 adsorbates)
// and of one adsorbate swarm move on that slab.
#include <benchmark/benchmark.h>

#include <cstdint>

#include <filesystem>
#include <fstream>
#include <iostream>

#include "adsorption/adsorption.h"
#include "adsorption/search.h"
#include "app/veltris.h"
#include "base/fatal.h"
#include "base/random.h"
#include "evolve/psomodule.h"
#include "input/adsor_info.h"
#include "input/inputmodule.h"
#include "input/readfile.h"
#include "population/structmodule.h"

namespace {

// Reads a 3x3 Cu(100) run with eight Al adatoms in a scratch directory and
// builds one member.
bool setup() {
  // These statics make the set-up run once per process. Both benchmarks, and the repeat calls the
  // library makes while it settles the iteration count, get the first outcome back, a failure
  // included.
  static bool done = false, ok = false;
  if (done) return ok;
  done = true;
  const auto dir = std::filesystem::temp_directory_path() / "veltris_adsorption_bench";
  std::filesystem::create_directories(dir);
  // Must come before the writes below, which use bare file names. The change of directory lasts
  // for the rest of the process.
  std::filesystem::current_path(dir);
  // One column of four Cu layers. Neighbouring layers differ by 0.09025 of the 20 long axis, which
  // is 1.805, or the in-plane edge 2.55266 divided by the square root of 2, as in fcc (100)
  // stacking.
  std::ofstream("SUB.dat") << "Cu\n1.0\n 2.5526554801 0 0\n 0 2.5526554801 0\n 0 0 20\nCu\n4\nDirect\n"
                              " 0.5 0.5 0.05\n 0 0 0.14025\n 0.5 0.5 0.2305\n 0 0 0.32075\n";
  // The counts must agree with each other: the 3 x 3 supercell of the four-atom SUB.dat gives the
  // 36 Cu, and the Adatoms block gives the 8 Al.
  std::ofstream("input.dat") << "SystemName = b\nNumberOfSpecies = 2\nNameOfAtoms = Cu Al\nNumberOfAtoms = 36 8\n"
                                "NumberOfFormula = 1 1\nPopSize = 1\nNumberOfLbest = 1\nIalgo = 2\nICode = 9\n"
                                "Volume = 400.0\nCommand = lmp -in lammps.in -screen none\nAdsorption = T\nAdsorptionStyle = 1\n"
                                "NumberOfTypeAtom = 1\n@Adatoms\nAl 8\n@End\n@SuperCell\n3 0\n0 3\n@End\n"
                                "@DistanceOfAdatom\n1.5 1.5\n1.5 1.5\n@End\n";
  try {
    inputmodule::readfile(app_reader_hooks());
    allocatestruct();
    psomodule::allocate_psolists();
    base::seed_random(7);
    adsorption::adstructgenerator();
  } catch (const base::ProgramStop& e) {
    std::cerr << e.what() << '\n';
    // Since done is already set and ok is still false, later calls also report failure without
    // trying again.
    return false;
  }
  auto& g = structmodule::t_gstruct[0];
  structmodule::t_pstruct[0] = g;
  structmodule::t_pstruct[0].fitness = -3.0;
  // No energy is computed here. The single generated member also fills the tables the swarm works
  // with, under a made-up fitness of -3.0.
  psomodule::pso_struct(0, 0).pos = g.pos;
  psomodule::pso_num[0] = 1;
  ok = true;
  return ok;
}

std::vector<base::Vec3> sites() {
  std::vector<base::Vec3> s;
  const auto& g = structmodule::t_gstruct[0];
  for (int k = 0; k < 8; ++k) s.push_back(g.pos[adsor_info::ad_tauindex(0, k)]);
  return s;
}

}  // namespace

static void BM_dist_adcheck(benchmark::State& state) {
  if (!setup()) {
    state.SkipWithError("setup failed");
    return;
  }
  const auto s = sites();
  for (auto _ : state) benchmark::DoNotOptimize(adsorption::dist_adcheck(adsor_info::slatmatrix, adsor_info::sub_pos, s));
}
BENCHMARK(BM_dist_adcheck);

static void BM_lpso_adsor(benchmark::State& state) {
  if (!setup()) {
    state.SkipWithError("setup failed");
    return;
  }
  base::Mat3 lat{};
  std::vector<base::Vec3> pos, vel;
  bool ok = false;
  std::int64_t accepted = 0;
  // With a null buffer the stream drops its output, so printing doesn't enter the timing. The old
  // buffer has to be put back after the loop.
  std::streambuf* old = std::cout.rdbuf(nullptr);  // the move's progress lines
  for (auto _ : state) {
    adsorption::lpso_adsor(10, 0, 44, lat, pos, vel, ok);
    benchmark::DoNotOptimize(pos);
    if (ok) ++accepted;
  }
  std::cout.rdbuf(old);
  // Share of calls whose move was accepted (a refused move runs all its attempts).
  state.counters["accepted"] = static_cast<double>(accepted) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_lpso_adsor);
