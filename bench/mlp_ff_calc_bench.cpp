// Cost of one force-field evaluation (energy, forces, stress) of a fitted GAP
// model on diamond silicon supercells of 8, 64 and 216 atoms, per call and per
// atom. The model is fitted once on four 64-atom cells of the committed SW set
// with the eight-function table the tests use.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "base/random.h"
#include "mlp/ff_calc.h"
#include "mlp/gpr_base.h"
#include "mlp/gpr_mb.h"

namespace {

namespace fs = std::filesystem;
const char* kNeural = "5.0\n8\n1 0.05 5.0\n1 0.2 5.0\n1 0.5 5.0\n3 2.35 5.0\n3 3.0 5.0\n3 3.8 5.0\n2 0.01 5.0\n4 0.01 5.0\n";

// The 64-atom cells of the committed training set.
std::string cells64(int n) {
  std::ifstream in((fs::path(__FILE__).parent_path().parent_path() / "tests/fixtures/mlp/config").string());
  std::string line;
  std::getline(in, line);
  std::vector<std::string> lines, picked;
  while (std::getline(in, line)) lines.push_back(line);
  for (size_t k = 0; k < lines.size() && static_cast<int>(picked.size()) < n;) {
    const int na = std::stoi(lines[k]);
    std::string s;
    for (int j = 0; j < na + 6; ++j) s += lines[k + j] + "\n";
    if (na == 64) picked.push_back(s);
    k += na + 6;
  }
  std::string out = std::to_string(picked.size()) + "\n";
  for (auto& s : picked) out += s;
  return out;
}

// Fits the model once and loads it as the force field does.
const mlp::ff::ff_model& model() {
  static mlp::ff::ff_model m;
  static bool done = false;
  if (done) return m;
  const fs::path dir = fs::temp_directory_path() / "veltris-mlp-ff-bench";
  fs::create_directories(dir);
  fs::current_path(dir);
  std::ofstream("neural.in") << kNeural;
  std::ofstream("input.dat") << "NumberOfSpecies = 1\nNameOfAtoms = Si\nrcut = 6.0\nsigma_atom = 0.4\n"
                                "sigma_jitter = 1e-3\nisparse = 3\nsparsecut = 0.2\n";
  std::ofstream("set") << cells64(4);
  std::streambuf* old = std::cout.rdbuf(nullptr);
  mlp::mlp_data_type data;
  mlp::io::read_input(data);
  std::vector<mlp::structure> at(4);
  mlp::io::read_structure("set", at, data);
  mlp::structs::ini_at_calc(at, data);
  mlp::gpr_base::set_gpr_ob(at, data);
  mlp::gap_model_type gm;
  mlp::acsf_type table;
  mlp::gpr_mb::gap_ini_mb(gm, at, table, data);
  mlp::gpr_mb::gap_cmo_mb(gm, at, data);
  mlp::gpr_mb::gap_coeff_mb(gm, data);
  mlp::gpr_mb::gap_write_paras_mb(gm, table, data);
  std::cout.rdbuf(old);
  mlp::ff::fgap_init(m);
  done = true;
  return m;
}

void BM_FgapCalc(benchmark::State& st) {
  const auto& m = model();
  const int rep = static_cast<int>(st.range(0));
  const double a = 5.431;
  const double basis[8][3] = {{0, 0, 0}, {0, .5, .5}, {.5, 0, .5}, {.5, .5, 0},
                              {.25, .25, .25}, {.25, .75, .75}, {.75, .25, .75}, {.75, .75, .25}};
  const base::Mat3 lat{{{a * rep, 0, 0}, {0, a * rep, 0}, {0, 0, a * rep}}};
  std::vector<int> z;
  std::vector<base::Vec3> pos;
  base::seed_random(9);
  for (int i = 0; i < rep; ++i)
    for (int j = 0; j < rep; ++j)
      for (int k = 0; k < rep; ++k)
        for (const auto& b : basis) {
          pos.push_back({a * (i + b[0]) + 0.05 * base::random_uniform(), a * (j + b[1]), a * (k + b[2])});
          z.push_back(14);
        }
  mlp::ff::ff_result r;
  for (auto _ : st) {
    mlp::ff::fgap_calc(m, z, lat, pos, r);
    benchmark::DoNotOptimize(r.energy);
  }
  st.counters["us_per_atom"] = benchmark::Counter(static_cast<double>(pos.size()),
                                                  benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FgapCalc)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

}  // namespace
