// Fit/test mode through veltris.x: the SW silicon fit within its error bounds,
// the four fit/test switch combinations, reproducibility, the independent
// numpy model, and each refused input with its message and exit status.
#include <cmath>
#include <regex>

#include "mlp_support.h"
#include "support/tempdir.h"
#include "support/quoting.h"
#include "support/run_program.h"

using testing_support::sh_quote;
using testing_support::veltris_word;

using namespace mlp_test;
using testing_support::run_command;

namespace {

// The value -1 marks a figure that was not found in the output, since a real RMSE cannot be
// negative.
struct Rmse {
  double e = -1, f = -1, s = -1;
};

// Takes the first match of each label and leaves the others at -1, so it also works on runs that
// print no results. A token that is not a number makes stod throw, which fails the calling test.
Rmse printed(const std::string& out) {
  Rmse r;
  std::smatch m;
  if (std::regex_search(out, m, std::regex("RMSE ENERGY:\\s*(\\S+)"))) r.e = std::stod(m[1]);
  if (std::regex_search(out, m, std::regex("RMSE FORCE:\\s*(\\S+)"))) r.f = std::stod(m[1]);
  if (std::regex_search(out, m, std::regex("RMSE STRESS Units GPa:\\s*(\\S+)"))) r.s = std::stod(m[1]);
  return r;
}

// Writes the complete input of a fit and test run: 30 training and 10 test structures, with extra
// passed on to input.dat.
void full_fixture(const testing_support::TempDir& t, const std::string& extra = "") {
  t.write("input.dat", input_dat(extra));
  t.write("neural.in", kNeuralIn);
  t.write("config", fixture_subset("config", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
                                              21, 22, 23, 24, 25, 26, 27, 28, 29, 30}));
  t.write("test", fixture_subset("test", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

// Two threads by default: the suite runs several tests at once.
testing_support::RunResult veltris(const testing_support::TempDir& t, const std::string& env = "OMP_NUM_THREADS=2") {
  // The program runs inside the test's directory because it uses fixed file names. Merging stderr
  // into stdout lets the tests find a message whichever stream it was written to.
  return run_command("cd " + sh_quote(t.path()) + " && " + env + " " + veltris_word() + " 2>&1");
}

}  // namespace

TEST(MlpFit, SiliconFixtureWithinBoundsAndReportReadsBack) {
  testing_support::TempDir t;
  full_fixture(t);
  const auto r = veltris(t);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(" Fitting GAP potentials"), std::string::npos);
  const Rmse p = printed(r.out);
  EXPECT_LE(p.e, 0.010);
  EXPECT_LE(p.f, 0.3);
  // The upper bound alone would accept the -1 of a missing line.
  EXPECT_GE(p.e, 0.0);
  // Without weightofatoms the model records the built-in weight it used.
  EXPECT_EQ(t.read("gap_parameters").substr(0, 32), "    1\n   14       -2.00000\n    8");
  // The errors are worked out again from the file of predictions. The margin of 2e-6 leaves room
  // for the rounding of the written values.
  const auto again = numbers(oracle("report predicted.dat"));
  ASSERT_EQ(again.size(), 3u);
  EXPECT_NEAR(again[0], p.e, 2e-6);
  EXPECT_NEAR(again[1], p.f, 2e-6);
  EXPECT_NEAR(again[2], p.s, 2e-6);
}

TEST(MlpFit, SwitchCombinationsAndReadBackModel) {
  testing_support::TempDir t;
  const std::vector<int> eights = {1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29};
  t.write("input.dat", input_dat("ltest = F\nisparse = 3\n"));
  t.write("neural.in", kNeuralIn);
  t.write("config", fixture_subset("config", eights));
  t.write("test", fixture_subset("test", {1, 3, 5}));
  auto r = veltris(t);
  ASSERT_EQ(r.status, 0) << r.out;
  // The test file is present, so it is the switch and not a missing file that suppresses the
  // prediction.
  EXPECT_EQ(r.out.find("BEGIN PREDICTING"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(t.path() / "predicted.dat"));
  const std::string model = t.read("gap_parameters");

  // Test only: the model comes back from gap_parameters.
  t.write("input.dat", input_dat("ltrain = F\n"));
  // Without neural.in the run can succeed only if the descriptor functions also come from
  // gap_parameters.
  std::filesystem::remove(t.path() / "neural.in");
  r = veltris(t);
  ASSERT_EQ(r.status, 0) << r.out;
  const Rmse from_file = printed(r.out);
  // A run that only tests must leave the model file as it was.
  EXPECT_EQ(t.read("gap_parameters"), model);

  // Both: the model in memory predicts the same within the file's precision.
  t.write("input.dat", input_dat("isparse = 3\n"));
  t.write("neural.in", kNeuralIn);
  r = veltris(t);
  ASSERT_EQ(r.status, 0) << r.out;
  const Rmse in_memory = printed(r.out);
  EXPECT_NEAR(from_file.e, in_memory.e, 1e-7);
  EXPECT_NEAR(from_file.f, in_memory.f, 1e-6);
  // Fitting again on the same data gives the same file, so switching the test on has no effect on
  // the fit.
  EXPECT_EQ(t.read("gap_parameters"), model);

  // Neither: the three opening lines and nothing else of the facility.
  std::filesystem::remove(t.path() / "gap_parameters");
  t.write("input.dat", input_dat("ltrain = F\nltest = F\n"));
  r = veltris(t);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(" \n Fitting GAP potentials\n \n"), std::string::npos);
  EXPECT_EQ(r.out.find("*********"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(t.path() / "gap_parameters"));
}

TEST(MlpFit, ModelFileIdenticalForThreadCountsAndRuns) {
  testing_support::TempDir t;
  t.write("input.dat", input_dat("ltest = F\n"));
  t.write("neural.in", kNeuralIn);
  // isparse is not overridden here, and the default method refuses a set with too few
  // environments, so this list is longer than in the tests that set isparse = 3.
  t.write("config", fixture_subset("config", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 17, 19, 21, 23}));
  std::string first;
  // One thread against four shows that the division of work does not alter the result; the
  // repeated four shows that neither does the timing of a run.
  for (const char* env : {"OMP_NUM_THREADS=1", "OMP_NUM_THREADS=4", "OMP_NUM_THREADS=4"}) {
    const auto r = veltris(t, env);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string m = t.read("gap_parameters");
    // The first run supplies the reference, and the later ones must match it byte for byte.
    if (first.empty()) first = m;
    EXPECT_EQ(m, first) << env;
  }
}

TEST(MlpFit, NumpyModelReproducesPredictions) {
  testing_support::TempDir t;
  t.write("input.dat", input_dat("isparse = 3\nsparsecut = 0.2\n"));
  t.write("neural.in", kNeuralIn);
  t.write("config", fixture_subset("config", {1, 3, 5, 7, 9, 11}));
  t.write("test", fixture_subset("test", {1, 3}));
  const auto r = veltris(t);
  ASSERT_EQ(r.status, 0) << r.out;
  const auto ref = numbers(oracle("model config test gap_parameters input.dat"));
  // Each of the two structures gives one energy and 8 * 3 = 24 force components, 50 numbers in
  // all.
  ASSERT_EQ(ref.size(), 2u * (1 + 24));
  // Predictions as written to predicted.dat (6 decimals).
  std::istringstream in(t.read("predicted.dat"));
  std::string line;
  std::vector<double> forces, energies;
  while (std::getline(in, line)) {
    std::istringstream l(line);
    std::string a, b, c;
    // Searching backwards from position 0 can match only there, so this tests whether the line
    // starts with ENERGY. The value is the third token.
    if (line.rfind("ENERGY", 0) == 0) {
      double e;
      l >> a >> b >> e;
      energies.push_back(e);
    } else if (line.size() > 12 && line[11] == 'F') {
      // Force lines are recognised by an F at index 11, and the length is tested first so that the
      // index exists. The value is the fourth token.
      double f;
      l >> a >> b >> c >> f;
      forces.push_back(f);
    }
  }
  ASSERT_EQ(energies.size(), 2u);
  ASSERT_EQ(forces.size(), 48u);
  for (int s = 0; s < 2; ++s) {
    // Structure s starts at s * 25 with its energy, and its forces follow. For s = 1 and k = 0,
    // forces[24] is compared with ref[26].
    EXPECT_NEAR(energies[s], ref[s * 25], 1e-5);
    for (int k = 0; k < 24; ++k) EXPECT_NEAR(forces[s * 24 + k], ref[s * 25 + 1 + k], 1e-5) << s << ' ' << k;
  }
}

TEST(MlpFit, LammpsReproducesTheCommittedReferences) {
  const auto r = run_command("cd " + sh_quote(source("tests/fixtures/mlp")) + " && /usr/bin/python3 gen_sw_fixture.py check test 1 2 2>&1");
  ASSERT_EQ(r.status, 0) << r.out;
  const auto d = numbers(r.out);
  // Exactly three numbers are expected. The output is attached to the failure because it then
  // holds the script's error text.
  ASSERT_EQ(d.size(), 3u) << r.out;
  EXPECT_LE(d[0], 1e-6);
  EXPECT_LE(d[1], 1e-6);
  EXPECT_LE(d[2], 1e-6);
}

namespace {

struct Refusal {
  const char* name;
  std::string extra;       // added to input.dat
  // The value "-" is special: no config file is written at all. An empty string selects the small
  // default set.
  std::string config;      // replaces config when not empty
  const char* message;
  int status;
  std::string model = "";  // gap_parameters written beforehand when not empty
};

// Two Si atoms 0.4 A apart seen from a third atom.
std::string close_pair_config() {
  // The first structure is an ordinary one. In the second, atoms 2 and 3 lie 2.0 and about 2.04
  // from atom 1, so both are its neighbours and form an angular triple with a very short third
  // side.
  return "2\n" + fixture_structures("config")[0] +
         "3 1\n6 0 0\n0 6 0\n0 0 6\n0 0 0 0 0 0\n"
         "Si 0 0 0 0 0 0\nSi 2.0 0.0 0.0 0 0 0\nSi 2.0 0.4 0.0 0 0 0\n-10.0\n";
}

}  // namespace

TEST(MlpFit, RefusedInputsStopWithTheirMessage) {
  const std::string small = fixture_subset("config", {1, 3, 5});
  const std::string eights = fixture_subset("config", {1, 3});
  std::string foreign = eights;
  // Only the first atom line changes. The leading newline ties the match to the start of a line,
  // and both strings have 4 characters.
  foreign.replace(foreign.find("\nSi "), 4, "\nGe ");
  std::string coincident = fixture_subset("config", {1, 3});
  {
    // Put the second structure's atom 2 onto its atom 1.
    const auto s1 = fixture_structures("config")[0];
    auto s3 = fixture_structures("config")[2];
    std::istringstream in(s3);
    std::vector<std::string> l;
    std::string x;
    while (std::getline(in, x)) l.push_back(x);
    // A structure starts with its count line, three lattice lines and one stress line, so l[5] is
    // atom 1 and l[6] is atom 2.
    l[6] = l[5];
    s3.clear();
    for (auto& y : l) s3 += y + "\n";
    coincident = "2\n" + s1 + s3;
  }
  // Sets this small are refused by the default sparse method. Cases about the atoms therefore set
  // isparse = 3, so that this refusal cannot hide the one they look for.
  const std::vector<Refusal> cases = {
      {"fit without many-body model", "ltrain_mb = F\n", "", "ltrain_mb", 1},
      {"two-body and many-body", "ltrain_2b = T\n", "", "ltrain_2b", 1},
      {"sparse method 1", "isparse = 1\n", small, "sparse_method = 1 is not supported  currently", 1},
      {"unknown sparse method", "isparse = 4\n", small, "Unknow sparse_method", 1},
      {"too few environments for method 2", "", small, "isparse = 2", 1},
      {"non-positive sparse cut", "sparsecut = 0\n", small, "sparsecut", 1},
      {"symbol not in NameOfAtoms", "isparse = 3\n", foreign, "'config' structure 1: atom 1 has symbol 'Ge'", 1},
      {"coincident atoms", "isparse = 3\n", coincident, "'config' structure 2: atoms 1 and 2 are at the same", 1},
      // The message follows the frame's closing rule.
      {"close angular pair in the parallel loop", "isparse = 3\n", close_pair_config(), "-+\n Rjk", 1},
      {"missing model for a test-only run", "ltrain = F\n", "", "FILES-> gap_parameters does not exist!", 1},
      {"missing config", "", "-", "cannot read the number of structures from 'config'", 1},
      {"zero energy noise", "sigmae = 0\n", "", "key 'sigmae' in input.dat must not be zero", 1},
      {"non-positive sigma_atom", "sigma_atom = 0\n", "", "key 'sigma_atom' in input.dat must be positive", 1},
      {"kernel amplitude", "delta_mb = 2.0\n", "", "key 'delta_mb'", 1},
      {"model of another element", "ltrain = F\n", "", "atomic number 8 for species 1", 1,
       "    1\n    8        2.00000\n    1\n  1   0.50000   5.00000\n 1 2\n\n\n\n 1.0 1.0\n 0.5 0.5\n 1.0\n"},
      {"short model", "ltrain = F\n", "", "model file 'gap_parameters' is short or malformed", 1,
       "    1\n   14       -2.00000\n    1\n  1   0.50000   5.00000\n 1 2\n\n\n\n 1.0\n"},
  };
  for (const Refusal& c : cases) {
    // A new directory for each case keeps a model or config from an earlier one from changing the
    // outcome.
    testing_support::TempDir t;
    t.write("input.dat", input_dat(c.extra));
    t.write("neural.in", kNeuralIn);
    if (c.config != "-") t.write("config", c.config.empty() ? small : c.config);
    // The test file is written for every case, so its absence can never be the reason for a stop.
    t.write("test", fixture_subset("test", {1}));
    if (!c.model.empty()) t.write("gap_parameters", c.model);
    // Four threads matter for the close pair: a stop raised inside the parallel loop must still
    // end the program with its full message and status 1.
    const auto r = veltris(t, "OMP_NUM_THREADS=4");
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.name << "\n" << r.out;
    // No error figures may appear, which shows that the run stopped before it reported results.
    EXPECT_EQ(r.out.find("RMSE"), std::string::npos) << c.name;
  }
}
