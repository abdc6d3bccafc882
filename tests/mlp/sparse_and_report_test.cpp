// Sparse selection on hand-made descriptors, the observation and noise order,
// and the error report with predicted.dat.
#include <cmath>

#include "base/fatal.h"
#include "mlp/gpr_base.h"
#include "mlp_support.h"
#include "support/tempdir.h"

using namespace mlp_test;

namespace {

// Structures whose one-component descriptors are the given values.
std::vector<mlp::structure> envs(const std::vector<std::vector<double>>& values) {
  std::vector<mlp::structure> at;
  for (const auto& v : values) {
    mlp::structure s;
    s.natoms = static_cast<int>(v.size());
    s.ndim = 1;
    s.xx = v;
    at.push_back(s);
  }
  return at;
}

// Builds a model for the one-component descriptors of envs. atom_sigma and delta stay at 1, so the
// expected matrix entries can be worked out by hand, and theta starts at 0 with one entry per
// component because the tests read gap_sparse's result from it.
mlp::gap_model_type model(int method, double cut) {
  mlp::gap_model_type m;
  m.ndim = 1;
  m.sparse_method = method;
  m.sparse_cut = cut;
  m.atom_sigma = 1.0;
  m.delta = 1.0;
  m.theta.assign(1, 0.0);
  return m;
}

}  // namespace

TEST(MlpSparse, ScanKeepsFirstAndDistinctEnvironmentsInOrder) {
  mlp::mlp_data_type d;
  d.sigma_jitter = 0.5;
  testing_support::CoutCapture quiet;
  // Method 3 on values 0, 0, 2, 1, 2: with cut 1 the set is 0, 2, 1.
  auto at = envs({{0.0, 0.0, 2.0}, {1.0, 2.0}});
  auto m = model(3, 1.0);
  mlp::gpr_mb::gap_sparse(m, at, d);
  // An ASSERT, because the rows read below exist only if three environments were selected.
  ASSERT_EQ(m.nsparse, 3);
  EXPECT_EQ(m.sparsex(0, 0), 0.0);
  EXPECT_EQ(m.sparsex(1, 0), 2.0);
  EXPECT_EQ(m.sparsex(2, 0), 1.0);
  // The jitter of 0.5 enters unsquared: 1 + 0.5 = 1.5, which is exact in binary, so the test can
  // compare for equality.
  EXPECT_EQ(m.cmm(0, 0), 1.5);  // 1 + jitter on the diagonal
  EXPECT_EQ(m.cmo.rows, 3);
  // theta = variance + 1 of (0, 2, 1).
  EXPECT_NEAR(m.theta[0], 2.0 / 3.0 + 1.0, 1e-15);
  // A cut above every distance leaves the first environment alone.
  auto one = model(3, 5.0);
  // The values span 0 to 2, so with a cut of 5 nothing is distinct from the first. One selected
  // value has variance 0, which leaves theta at 1.
  mlp::gpr_mb::gap_sparse(one, at, d);
  EXPECT_EQ(one.nsparse, 1);
  EXPECT_NEAR(one.theta[0], 1.0, 1e-15);
}

TEST(MlpSparse, MethodTwoBracketsIntoItsWindowAndBoundsThePasses) {
  mlp::mlp_data_type d;
  std::vector<double> v;
  // Values 0.00 to 2.99 in steps of 0.01. The starting cut of 0.001 is below that spacing and
  // keeps all 300, more than the window holds, so the selection has to raise the cut, which the
  // printed message confirms.
  for (int k = 0; k < 300; ++k) v.push_back(0.01 * k);
  auto at = envs({v});
  auto m = model(2, 0.001);
  testing_support::CoutCapture out;
  mlp::gpr_mb::gap_sparse(m, at, d);
  EXPECT_GE(m.nsparse, 121);
  EXPECT_LE(m.nsparse, 199);
  EXPECT_NE(out.text().find("Increasing SparseCut to:"), std::string::npos);
  // 100 environments can never fill the window of 121 to 199.
  auto few = envs({std::vector<double>(v.begin(), v.begin() + 100)});
  // A cut of 1.0 starts from the other side: the values end at 0.99, so one environment is kept
  // and the cut has to come down. Even with all 100 kept the count is below 121, and the search
  // must end with a stop instead of looping on.
  auto m2 = model(2, 1.0);
  try {
    mlp::gpr_mb::gap_sparse(m2, few, d);
    FAIL() << "no stop";
  } catch (const base::ProgramStop& s) {
    EXPECT_EQ(s.status(), 1);
    EXPECT_NE(s.text().find("isparse = 2"), std::string::npos) << s.text();
    EXPECT_NE(s.text().find("found 100 distinct atomic environments"), std::string::npos) << s.text();
  }
}

TEST(MlpObservations, CountsAndOrder) {
  testing_support::TempDir t;
  mlp::mlp_data_type d = settings({"Si"}, 5.0);
  std::vector<mlp::structure> at(2);
  at[0].natoms = 4;
  at[1].natoms = 2;
  for (auto& s : at) {
    // natoms and nspecies are set before ini_structure, which sizes the per-atom arrays that the
    // loop below writes into.
    s.nspecies = 1;
    mlp::structs::ini_structure(s);
    s.energy = -10.0 * s.natoms;
    for (int i = 0; i < s.natoms; ++i) s.force_ref[i] = {0.1 * i, 1.0, 2.0};
    s.stress_ref = {1, 2, 3, 4, 5, 6};
  }
  // Three force components for each of the 4 + 2 atoms. Each structure adds one energy and six
  // stresses, hence the further 14 observations.
  d.nforce_obs = 18;
  mlp::structs::ini_at_calc(at, d);
  EXPECT_EQ(d.nobs, 18 + 14);
  testing_support::CoutCapture quiet;
  mlp::gpr_base::set_gpr_ob(at, d);
  // Observations run structure by structure as energy, forces, stress. The first structure has its
  // energy at 0, forces at 1 to 12 and stresses at 13 to 18, so the second starts at 19. Atom 2's
  // x component is at 1 + 3 = 4.
  EXPECT_EQ(d.ob[0], -40.0);
  EXPECT_EQ(d.ob[4], 0.1);  // atom 2, x
  EXPECT_EQ(d.ob[13], 1.0);  // first stress
  EXPECT_EQ(d.ob[19], -20.0);
  // Residual vectors of the unused two-body path.
  at[0].energy_cal_2b = -39.0;
  mlp::gpr_base::set_gpr_ob_mb(at, d);
  // The reference energy less the two-body part: -40 - (-39) = -1.
  EXPECT_EQ(d.ob[0], -1.0);
  d.obe.assign(2, 0.0);
  mlp::gpr_base::set_gpr_ob_2b(at, d);
  // The offset is counted per atom, so it enters twice for the two-atom structure.
  EXPECT_DOUBLE_EQ(d.obe[1], -20.0 + 2 * 90.04052734375);
}

TEST(MlpReport, ErrorsAndPredictedDatLayout) {
  testing_support::TempDir t;
  std::vector<mlp::structure> at(2);
  for (auto& s : at) {
    s.natoms = 4;
    s.nspecies = 1;
    mlp::structs::ini_structure(s);
    s.volume = 100.0;
    s.energy = -20.0;
    s.energy_cal_mb = -20.0;
    // A stress of 10 kB held as stress times volume: 10 / 10 * 100 * 0.00624219 = 0.624219. The
    // report has to divide this out again to print 10.00000.
    s.stress_ref[0] = s.stress_cal_mb[0] = 10.0 / 10 * 100.0 * 0.00624219;
  }
  // An error of 0.2 eV over 4 atoms is 0.05 eV per atom in one of two structures, so the RMSE is
  // sqrt(0.0025 / 2) = 0.03536.
  at[0].energy_cal_mb = -19.8;
  at[1].stress_cal_mb[3] = 10.0 / 10 * 100.0 * 0.00624219;  // 10 kB off: 1 GPa
  testing_support::CoutCapture out;
  const auto r = mlp::structs::get_rmse(at, 2);
  EXPECT_NEAR(r[0], std::sqrt(0.05 * 0.05 / 2), 1e-12);
  EXPECT_EQ(r[1], 0.0);
  // One of the 2 x 6 stress components is off by 1 GPa, which gives sqrt(1 / 12) = 0.289.
  EXPECT_NEAR(r[2], std::sqrt(1.0 / 12), 1e-9);
  EXPECT_NE(out.text().find(" RMSE ENERGY:"), std::string::npos);
  const std::string p = t.read("predicted.dat");
  std::istringstream in(p);
  std::vector<std::string> l;
  std::string x;
  while (std::getline(in, x)) l.push_back(x);
  // Each structure takes 3 heading lines, 12 force lines, 6 stress lines and 1 energy line, 22 in
  // all; five summary lines follow. The summary therefore starts at index 44.
  ASSERT_EQ(l.size(), 2u * (3 + 12 + 6 + 1) + 5);
  EXPECT_EQ(l[1], "Structure     1");
  EXPECT_EQ(l[3], "    1    1 FX        0.000000       0.000000       0.000000");
  EXPECT_EQ(l[15], "XX             10.00000            10.00000             0.00000");
  EXPECT_EQ(l[21], "ENERGY     1       -4.950000      -5.000000       0.050000");
  EXPECT_EQ(l[45], "       RMSE ENERGY (Units eV/atom):   0.03536");
  EXPECT_EQ(l[47], "           RMSE STRESS (Units GPa):     0.289");
  // Stresses are back in stress x volume afterwards.
  EXPECT_NEAR(at[0].stress_ref[0], 0.624219, 1e-12);
}
