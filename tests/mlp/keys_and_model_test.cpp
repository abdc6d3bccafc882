// Keys of input.dat, the model file round trip and its refusals, and the
// predicted forces and stress as derivatives of the predicted energy.
#include <cmath>
#include <filesystem>

#include "base/basemath.h"
#include "base/fatal.h"
#include "mlp_support.h"
#include "support/tempdir.h"

using namespace mlp_test;

namespace {

// The framed or plain text of the stop, or "" when the call returned.
template <class F>
std::string stop_text(F f) {
  // A call that returns normally yields "", so a refusal that fails to happen shows up as a
  // missing message in the caller. Exceptions of other types pass through and fail the test.
  try {
    f();
  } catch (const base::ProgramStop& s) {
    EXPECT_EQ(s.status(), 1);
    return s.text();
  }
  return "";
}

// Each call replaces input.dat and fills a new record, so keys left out of the text show their
// defaults and nothing carries over from an earlier call.
mlp::mlp_data_type read_keys(const testing_support::TempDir& t, const std::string& text) {
  t.write("input.dat", text);
  mlp::mlp_data_type d;
  mlp::io::read_input(d);
  return d;
}

}  // namespace

TEST(MlpKeys, SyntaxOfInputDat) {
  testing_support::TempDir t;
  const std::string pad(190, ' ');
  // Each odd line tests one rule of the syntax. The 190 blanks push the trailing x and the value
  // 0.25 far to the right, to show that line length does not matter.
  const auto d = read_keys(t, "NumberOfSpecies = 2\nNameOfAtoms = Si O\n"
                              "RCUT = 5.0 # comment\nrmin = 0.7 ! other\n# sigmae = 3\n"
                              "  { sigmaf = 7\nr cut = 9\nd_width =\nncross 5\n"
                              "sigmas   = 2.5\nltrain = .false.\nisparse = 3" + pad + "x\n"
                              "sparsecut = " + pad + "0.25\n");
  // The later line "r cut = 9" does not count as rcut, because of the blank inside the name.
  EXPECT_EQ(d.rcut, 5.0);
  EXPECT_EQ(d.rmin, 0.7);
  // Four defaults survive: sigmae is commented out, the sigmaf line opens with a brace, d_width
  // has no value and ncross has no equals sign.
  EXPECT_EQ(d.sigmae, 0.01);
  EXPECT_EQ(d.sigmaf, 0.1);
  EXPECT_EQ(d.d_width, 1.0);
  EXPECT_EQ(d.ncross, 3);
  EXPECT_EQ(d.sigmas, 2.5);
  EXPECT_FALSE(d.ltrain);
  EXPECT_TRUE(d.ltest);
  EXPECT_EQ(d.isparse, 3);
  EXPECT_EQ(d.sparsecut, 0.25);  // a long line is read whole
  EXPECT_EQ(d.sigma_jitter, 0.0);
  // Symbols are padded to two characters, so oxygen is stored as "O " and a comparison with plain
  // "O" would fail.
  EXPECT_EQ(d.elements, (std::vector<std::string>{"Si", "O "}));
  EXPECT_EQ(d.npairs, 3);
  // Pairs are numbered without regard to order: Si-Si is 1, Si-O and O-Si are both 2, O-O is 3.
  // That makes npairs 2 * 3 / 2 = 3.
  EXPECT_EQ(d.interaction_mat, (std::vector<int>{1, 2, 2, 3}));
  // Built-in weights stand in for a missing weightofatoms.
  EXPECT_FALSE(d.weights_given);
  EXPECT_EQ(d.elements_weight, (std::vector<double>{-2.0, 2.0}));
  const auto w = read_keys(t, "NumberOfSpecies = 2\nNameOfAtoms = Si O\nweightofatoms = 1.5 0.5\n");
  EXPECT_TRUE(w.weights_given);
  EXPECT_EQ(w.elements_weight, (std::vector<double>{1.5, 0.5}));
  // An element without a built-in weight (Cu) is fitted once the line gives one.
  const auto cu = read_keys(t, "NumberOfSpecies = 1\nNameOfAtoms = Cu\nweightofatoms = 1.0\n");
  EXPECT_EQ(cu.elements_weight, (std::vector<double>{1.0}));
}

TEST(MlpKeys, InconsistentInputIsRefusedNamingTheKey) {
  testing_support::TempDir t;
  // A minimal valid input. Cases that append one line to it can only be refused because of that
  // line.
  const std::string ok = "NumberOfSpecies = 1\nNameOfAtoms = Si\n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"NameOfAtoms = Si\nNumberOfSpecies = 1\n", "'NameOfAtoms' in input.dat comes before NumberOfSpecies"},
      {"weightofatoms = 1\nNumberOfSpecies = 1\nNameOfAtoms = Si\n", "'WeightOfAtoms' in input.dat comes before"},
      {"NumberOfSpecies = 1\nNumberOfSpecies = 2\nNameOfAtoms = Si\n", "'NumberOfSpecies' in input.dat is given twice"},
      {"NumberOfSpecies = 1\n", "'NameOfAtoms' is missing"},
      {"NumberOfSpecies = 1\nNameOfAtoms = Qq\n", "holds 'Qq', which is not an element symbol"},
      {"NumberOfSpecies = 2\nNameOfAtoms = Si\n", "'NameOfAtoms' in input.dat needs 2 values"},
      {ok + "sigmae = 0\n", "'sigmae'"},
      {ok + "sigmaf = 0.0\n", "'sigmaf'"},
      {ok + "sigmas = 0\n", "'sigmas'"},
      {ok + "sigma_atom = -1\n", "'sigma_atom' in input.dat must be positive"},
      {ok + "sigma_atom = 0\n", "'sigma_atom' in input.dat must be positive"},
      {ok + "delta_mb = 2.0\n", "'delta_mb'"},
      {ok + "rcut = 100000000\n", "'rcut' in input.dat must lie between 0 and 100 Angstrom"},
      {ok + "rcut = 0\n", "'rcut' in input.dat must lie between"},
      {ok + "rcut = nan\n", "'rcut' in input.dat must lie between"},
      {ok + "isparse = 2.5\n", "'isparse' in input.dat has a value that cannot be read"},
      {"NumberOfSpecies = 1\nNameOfAtoms = Fe\n", "'Fe' has no built-in weight: give key 'weightofatoms'"},
  };
  for (const auto& [text, msg] : cases) {
    const std::string got = stop_text([&] { read_keys(t, text); });
    EXPECT_NE(got.find(msg), std::string::npos) << text << "\n" << got;
  }
  // A later equal NumberOfSpecies line is accepted.
  EXPECT_EQ(stop_text([&] { read_keys(t, "NumberOfSpecies = 1\nNumberOfSpecies = 1\nNameOfAtoms = Si\n"); }), "");
}

namespace {

// A model fitted by veltris.x on four 8-atom silicon cells.
struct SmallModel {
  // The directory is declared first, so it exists before the constructor body writes into it and
  // is destroyed after the other members.
  testing_support::TempDir dir;
  mlp::gap_model_type model;
  mlp::acsf_type table;
  mlp::mlp_data_type data;
  SmallModel() {
    // With ltest off the program only fits, so no test file has to be written.
    dir.write("input.dat", mlp_test::input_dat("isparse = 3\nsparsecut = 0.2\nltest = F\n"));
    dir.write("neural.in", kNeuralIn);
    dir.write("config", fixture_subset("config", {1, 3, 5, 7}));
    const auto r = testing_support::run_veltris(dir.path());
    // A constructor cannot use ASSERT, so a failed run is recorded here and the reading below is
    // still attempted.
    EXPECT_EQ(r.status, 0) << r.out;
    // The settings must be read before the model, because gap_read_paras_mb takes them as input.
    mlp::io::read_input(data);
    testing_support::CoutCapture quiet;
    mlp::gpr_mb::gap_read_paras_mb(model, table, data);
  }
};

}  // namespace

TEST(MlpModel, FileRoundTripAndRefusals) {
  SmallModel m;
  const std::string text = m.dir.read("gap_parameters");
  // Written again from what was read, the file is the same.
  mlp::gpr_mb::gap_write_paras_mb(m.model, m.table, m.data, "again");
  // Equality of the whole text shows that reading loses no digit that the writer prints.
  EXPECT_EQ(m.dir.read("again"), text);
  EXPECT_EQ(m.model.delta, 1.0);
  EXPECT_EQ(m.model.ndim, 16);
  EXPECT_EQ(m.table.sf[3].param1, 2.35);

  // Reads a damaged or mismatched model under the given keys, with new records so that nothing
  // from the good model helps. The stop must contain msg and also name the file. It overwrites
  // input.dat, but m.data was filled before that.
  auto refuse = [&](const std::string& file, const std::string& keys, const std::string& msg) {
    m.dir.write("bad", file);
    m.dir.write("input.dat", keys);
    mlp::mlp_data_type d;
    mlp::io::read_input(d);
    mlp::gap_model_type model;
    mlp::acsf_type table;
    const std::string got = stop_text([&] { mlp::gpr_mb::gap_read_paras_mb(model, table, d, "bad"); });
    EXPECT_NE(got.find(msg), std::string::npos) << got;
    EXPECT_NE(got.find("'bad'"), std::string::npos) << got;
  };
  const std::string si = "NumberOfSpecies = 1\nNameOfAtoms = Si\n";
  // The first line takes 6 characters, so the search from 6 finds the end of the species line.
  // Everything up to there is replaced by a header for two species.
  refuse("    2\n   14   -2.0\n    8    2.0\n" + text.substr(text.find('\n', 6) + 1), si, "holds 2 species");
  refuse(text, "NumberOfSpecies = 1\nNameOfAtoms = O\n", "atomic number 14 for species 1");
  refuse(text.substr(0, text.size() / 2), si, "short or malformed");
  // An empty msg is found in any text, so this cut near the header only requires a stop that names
  // 'bad'.
  refuse(text.substr(0, 60), si, "");
  std::string bad = text;
  // The first match is the atomic number in the species line. The replacement has the same width,
  // so only its readability changes.
  bad.replace(bad.find("   14"), 5, "   xx");
  refuse(bad, si, "short or malformed");
  // A missing file has its own message.
  std::filesystem::remove(m.dir.path() / "missing");
  const std::string got = stop_text([&] { mlp::gpr_mb::gap_read_paras_mb(m.model, m.table, m.data, "missing"); });
  EXPECT_NE(got.find("FILES-> gap_parameters does not exist!"), std::string::npos);
}

TEST(MlpModel, ForcesAndStressAreDerivativesOfThePredictedEnergy) {
  SmallModel m;
  const auto cells = fixture_structures("test");
  m.dir.write("one", "1\n" + cells[0]);
  std::vector<mlp::structure> at(1);
  {
    testing_support::CoutCapture quiet;
    mlp::io::read_structure("one", at, m.data);
  }
  Cell c;
  c.lat = at[0].lat;
  c.pos = at[0].pos;
  c.sym.assign(c.pos.size(), "Si");
  // The record is rebuilt from the cell on each call, so the neighbours follow the displaced atoms
  // and every energy belongs to its own geometry.
  auto predict = [&](const Cell& x) {
    mlp::structure s = record(x, m.data, {-2.0});
    mlp::gpr_mb::gap_predict_mb(m.model, s, m.table, m.data, true);
    return s;
  };
  const mlp::structure s0 = predict(c);
  double sum = 0;
  for (double e : s0.atomic_energy) sum += e;
  // Exact equality holds only if the total is added up in the same order as here.
  EXPECT_EQ(s0.energy_cal_mb, sum);
  const double h = 1e-5;  // the fitted surface is steep: larger steps show truncation error
  for (int i : {0, 3, 7})
    for (int k = 0; k < 3; ++k) {
      Cell p = c, q = c;
      p.pos[i][k] += h;
      q.pos[i][k] -= h;
      // The force is minus the slope of the energy, taken from two full predictions at +h and -h.
      const double fd = -(predict(p).energy_cal_mb - predict(q).energy_cal_mb) / (2 * h);
      // The tolerance is relative for values above 1 and absolute below, so forces near zero do
      // not demand impossible accuracy.
      EXPECT_NEAR(s0.force_cal_mb[i][k], fd, 1e-6 * std::max(1.0, std::fabs(fd))) << i << ' ' << k;
    }
  // Order of the six stress components: xx, xy, xz, yy, yz, zz.
  static const int ab[6][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 2}};
  for (int p6 = 0; p6 < 6; ++p6) {
    auto strained = [&](double e) {
      Cell x = c;
      const int a = ab[p6][0], b = ab[p6][1];
      // Component b grows by e times component a, for the lattice rows and the positions alike.
      // Fractional coordinates therefore stay fixed and only the shape of the cell changes.
      for (auto& r : x.lat) r[b] += e * r[a];
      for (auto& r : x.pos) r[b] += e * r[a];
      return predict(x).energy_cal_mb;
    };
    // There is no division by the volume, so stress_cal_mb is compared as an energy per unit
    // strain.
    const double fd = -(strained(h) - strained(-h)) / (2 * h);
    EXPECT_NEAR(s0.stress_cal_mb[p6], fd, 1e-6 * std::max(1.0, std::fabs(fd))) << p6;
  }
  EXPECT_DOUBLE_EQ(s0.volume, std::fabs(base::det(c.lat)));
}

TEST(MlpModel, NeighbourTablesGrowPastTheOldCapacity) {
  Cell c;
  c.lat = {{{1.0, 0, 0}, {0, 1.0, 0}, {0, 0, 1.0}}};
  c.sym = {"Si"};
  c.pos = {{{0, 0, 0}}};
  // With one atom in a unit cube, the neighbours are all periodic images of that atom.
  const mlp::structure s = record(c, settings({"Si"}, 14.0));
  // (4/3) pi 14^3 is about 11494 lattice points within the cut-off.
  EXPECT_GT(s.atom[0].count(0), 11000);
}
