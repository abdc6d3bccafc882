// GAP fit and prediction costs on the committed SW silicon structures:
// whole fit (descriptors, sparse set, covariance, solve) on 20 and 100
// 64-atom cells at 1 and 8 threads, the covariance loop alone, and the
// prediction of one 64- and 216-atom cell (time per atom).
#include <benchmark/benchmark.h>
#include <omp.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "base/random.h"
#include "mlp/gpr_base.h"
#include "mlp/gpr_mb.h"

namespace {

namespace fs = std::filesystem;
const char* kNeural = "5.0\n8\n1 0.05 5.0\n1 0.2 5.0\n1 0.5 5.0\n3 2.35 5.0\n3 3.0 5.0\n3 3.8 5.0\n2 0.01 5.0\n4 0.01 5.0\n";

// n cells of 64 atoms: the fixture's, repeated with fresh displacements.
std::string cells64(int n) {
  std::vector<std::string> all;
  for (const char* f : {"config", "test"}) {
    std::ifstream in((fs::path(__FILE__).parent_path().parent_path() / "tests/fixtures/mlp" / f).string());
    std::string line;
    // The first line holds the number of cells and isn't needed, because the records are walked to
    // the end of the file.
    std::getline(in, line);
    std::vector<std::string> lines;
    while (std::getline(in, line)) lines.push_back(line);
    // A record takes na + 6 lines: five header lines that begin with the atom count, na atom lines
    // and one closing line. For 64 atoms k moves on by 70.
    for (size_t k = 0; k < lines.size();) {
      const int na = std::stoi(lines[k]);
      std::string s;
      for (int j = 0; j < na + 6; ++j) s += lines[k + j] + "\n";
      if (na == 64) all.push_back(s);
      k += na + 6;
    }
  }
  std::ostringstream o;
  o << n << '\n';
  base::seed_random(3);
  for (int i = 0; i < n; ++i) {
    // Cells are reused in turn: with 30 stored, number 35 is a copy of number 5. At least one
    // 64-atom cell must have been found, since the modulus divides by their number.
    std::istringstream in(all[i % all.size()]);
    std::string line;
    for (int j = 0; j < 5; ++j) std::getline(in, line), o << line << '\n';
    for (int a = 0; a < 64; ++a) {
      std::getline(in, line);
      std::istringstream l(line);
      std::string sym;
      double v[6];
      l >> sym >> v[0] >> v[1] >> v[2] >> v[3] >> v[4] >> v[5];
      // The first round is written without displacement. Later rounds shift each coordinate by up
      // to 0.02 either way, so repeated cells differ, while the other three columns and the
      // closing line keep the values read.
      if (i >= static_cast<int>(all.size()))
        for (int c = 0; c < 3; ++c) v[c] += 0.04 * (base::random_uniform() - 0.5);
      o << "Si " << v[0] << ' ' << v[1] << ' ' << v[2] << ' ' << v[3] << ' ' << v[4] << ' ' << v[5] << '\n';
    }
    std::getline(in, line);
    o << line << '\n';
  }
  return o.str();
}

struct Workspace {
  fs::path dir;
  Workspace() {
    dir = fs::temp_directory_path() / "veltris-mlp-bench";
    fs::create_directories(dir);
    fs::current_path(dir);
    std::ofstream("neural.in") << kNeural;
    std::ofstream("input.dat") << "NumberOfSpecies = 1\nNameOfAtoms = Si\nrcut = 5.0\nsigma_atom = 0.4\nsigma_jitter = 1e-3\n";
  }
};

// Loads and prepares n cells but fits nothing. The caller then runs gap_ini_mb, gap_cmo_mb and
// gap_coeff_mb in that order.
struct Fit {
  mlp::mlp_data_type data;
  mlp::gap_model_type model;
  mlp::acsf_type table;
  std::vector<mlp::structure> at;
  explicit Fit(int n) {
    // Built with the first Fit only. It also moves the process into the scratch directory, on
    // which the relative names here depend.
    static Workspace ws;
    // The temporary stream closes at the end of this statement, so the set is complete on disk
    // before read_structure opens it.
    std::ofstream("set") << cells64(n);
    mlp::io::read_input(data);
    at.resize(n);
    mlp::io::read_structure("set", at, data);
    mlp::structs::ini_at_calc(at, data);
    mlp::gpr_base::set_gpr_ob(at, data);
  }
};

void BM_Fit(benchmark::State& st) {
  omp_set_num_threads(static_cast<int>(st.range(1)));
  std::streambuf* old = std::cout.rdbuf(nullptr);
  for (auto _ : st) {
    // Built inside the loop, so writing and reading the training set count towards the time of the
    // whole fit.
    Fit f(static_cast<int>(st.range(0)));
    mlp::gpr_mb::gap_ini_mb(f.model, f.at, f.table, f.data);
    mlp::gpr_mb::gap_cmo_mb(f.model, f.at, f.data);
    mlp::gpr_mb::gap_coeff_mb(f.model, f.data);
  }
  std::cout.rdbuf(old);
}
BENCHMARK(BM_Fit)->Args({20, 1})->Args({20, 8})->Args({100, 1})->Args({100, 8})->Unit(benchmark::kSecond)->Iterations(1);

void BM_CovarianceLoop(benchmark::State& st) {
  std::streambuf* old = std::cout.rdbuf(nullptr);
  Fit f(20);
  mlp::gpr_mb::gap_ini_mb(f.model, f.at, f.table, f.data);
  // Set after the preparation, so the argument governs only the covariance loop being timed.
  omp_set_num_threads(static_cast<int>(st.range(0)));
  for (auto _ : st) mlp::gpr_mb::gap_cmo_mb(f.model, f.at, f.data);
  std::cout.rdbuf(old);
}
// Wall time is used because the library's default CPU time covers the main thread alone and would
// miss the work of the other threads.
BENCHMARK(BM_CovarianceLoop)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Predict(benchmark::State& st) {
  std::streambuf* old = std::cout.rdbuf(nullptr);
  omp_set_num_threads(8);
  // Shared by both supercell sizes. The static initialiser only loads the cells, hence the
  // separate flag for the three fitting steps.
  static Fit f(20);
  static bool fitted = false;
  if (!fitted) {
    mlp::gpr_mb::gap_ini_mb(f.model, f.at, f.table, f.data);
    mlp::gpr_mb::gap_cmo_mb(f.model, f.at, f.data);
    mlp::gpr_mb::gap_coeff_mb(f.model, f.data);
    fitted = true;
  }
  // Diamond supercell of rep^3 x 8 atoms.
  const int rep = static_cast<int>(st.range(0));
  const double a = 5.431;
  const double basis[8][3] = {{0, 0, 0}, {0, .5, .5}, {.5, 0, .5}, {.5, .5, 0},
                              {.25, .25, .25}, {.25, .75, .75}, {.75, .25, .75}, {.75, .75, .25}};
  std::ostringstream o;
  // Same record layout as in cells64: atom count, three lattice rows and a row of six zeros, then
  // the atoms and a closing line. For rep = 3 that means 216 atoms in a cube of edge 16.293.
  o << "1\n" << 8 * rep * rep * rep << " 1\n" << a * rep << " 0 0\n0 " << a * rep << " 0\n0 0 " << a * rep << "\n0 0 0 0 0 0\n";
  base::seed_random(9);
  for (int i = 0; i < rep; ++i)
    for (int j = 0; j < rep; ++j)
      for (int k = 0; k < rep; ++k)
        for (const auto& b : basis)
          o << "Si " << a * (i + b[0]) + 0.05 * base::random_uniform() << ' ' << a * (j + b[1]) << ' ' << a * (k + b[2]) << " 0 0 0\n";
  o << "0\n";
  std::ofstream("one") << o.str();
  std::vector<mlp::structure> one(1);
  mlp::io::read_structure("one", one, f.data);
  for (auto _ : st) {
    // The prediction writes its results into the structure, so each iteration starts from a new
    // copy. The copying is part of the measured time.
    mlp::structure s = one[0];
    mlp::gpr_mb::gap_predict_mb(f.model, s, f.table, f.data, true);
    benchmark::DoNotOptimize(s.energy_cal_mb);
  }
  std::cout.rdbuf(old);
  // The flags give time divided by iterations and atoms, in seconds: 1.28 ms for 64 atoms is 2e-5,
  // which the console prints with a micro suffix as 20u.
  st.counters["us_per_atom"] = benchmark::Counter(8.0 * rep * rep * rep, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Predict)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

}  // namespace
