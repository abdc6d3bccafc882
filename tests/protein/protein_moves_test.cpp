// Region draws and the three moves of the protein search, and the personal bests.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "base/random.h"
#include "protein/protein.h"
#include "support/tempdir.h"

using testing_support::TempDir;

namespace {

void chain(int n, int models = 2) {
  auto& s = promod::state();
  s = promod::ProteinState{};
  s.num_aa = n;
  s.aa_sequence.assign(n, 'A');
  s.sequence_num.assign(n, 1);
  promod::shape().models = models;
  s.resize(models);
}

int count_lines(const std::string& file) {
  std::ifstream in(file);
  int n = 0;
  for (std::string l; std::getline(in, l);) ++n;
  return n;
}

}  // namespace

TEST(ProteinRegion, DrawsResiduesEvenlyInsideTheListedStretches) {
  TempDir dir;
  dir.write("frament", "4\n5\n8\n20\n20\n");
  std::map<int, int> seen;
  for (int k = 1; k < 4000; ++k) {
    const double x = k / 4000.0;
    const auto r = promod::region(x);
    if (k == 2000) {
      EXPECT_FALSE(r.has_value());  // exactly on the boundary 0.5
      continue;
    }
    ASSERT_TRUE(r.has_value());
    ++seen[*r];
    EXPECT_EQ(*r, x < 0.5 ? (*r >= 5 && *r <= 8 ? *r : -1) : 20);
  }
  for (int res = 5; res <= 8; ++res) EXPECT_NEAR(seen[res], 500, 2);
  EXPECT_EQ(seen[20], 1999);
  struct Case {
    const char* file;
    double x;
    std::optional<int> want;
  } cases[] = {{"0\n", 0.3, std::nullopt},
               {"1\n4\n", 0.3, std::nullopt},
               {"5\n1\n2\n10\n12\n30\n", 0.9, 12},  // the fifth value is not read
               {"2\n3\n3\n", 0.7, 3}};
  for (const auto& c : cases) {
    dir.write("frament", c.file);
    EXPECT_EQ(promod::region(c.x), c.want) << c.file;
  }
}

TEST(ProteinRegion, DihedralPickAndWeight) {
  chain(10);
  base::seed_random(5);
  EXPECT_EQ(promod::dihedral_pick(10), 18);
  EXPECT_EQ(promod::dihedral_pick(1), 1);
  int psi = 0;
  for (int k = 0; k < 2000; ++k) {
    const int j = promod::dihedral_pick(4);
    ASSERT_TRUE(j == 7 || j == 6);
    psi += j == 7;
  }
  EXPECT_NEAR(psi, 1000, 100);
  EXPECT_DOUBLE_EQ(promod::weight(0), 0.8999999761581421);
  EXPECT_DOUBLE_EQ(promod::weight(1000), 0.4000000059604645);
  EXPECT_NEAR(promod::weight(2000), -0.09999996423721313, 1e-15);
}

TEST(ProteinMoves, RandomMoveChangesOnePickedAngleWithinABoundedOffset) {
  TempDir dir;
  dir.write("frament", "2\n10\n10\n");  // only residue 10 = the last: phi10
  chain(10);
  base::seed_random(7);
  auto& s = promod::state();
  for (int d = 0; d < 18; ++d) s.pstruc[0].dihedral.bb[d] = 0.1 * d;
  int status = 0;
  for (int k = 0; k < 200; ++k) {
    promod::ran(2, 1, status);
    EXPECT_EQ(status, -1);
    const double off = s.gstruc[0].dihedral.bb[17] - s.pstruc[0].dihedral.bb[17];
    EXPECT_LT(std::fabs(off), 0.2 * promod::kPi);
    for (int d = 0; d < 17; ++d) EXPECT_EQ(s.gstruc[0].dihedral.bb[d], 0.0);
  }
  EXPECT_EQ(count_lines("gpso_b"), 3 * 10 - 2);
  // No region: the model stays as it is.
  dir.write("frament", "0\n");
  const auto before = s.gstruc[0].dihedral.bb;
  promod::ran(2, 1, status);
  EXPECT_EQ(s.gstruc[0].dihedral.bb, before);
}

TEST(ProteinMoves, SwarmMoveCapsWrapsAndFollowsThePopulationBest) {
  TempDir dir;
  dir.write("frament", "2\n10\n10\n");
  chain(10);
  base::seed_random(3);
  auto& s = promod::state();
  int status = 0;
  // All zero and equal to both bests, no velocity: nothing moves.
  promod::pro_gpso(2, 1, status);
  for (double v : s.gstruc[0].dihedral.bb) EXPECT_EQ(v, 0.0);
  // A population best away from the model pulls the committed angle (phi10) only.
  for (double& v : s.pro_best_dihedral.bb) v = 1.0;
  promod::pro_gpso(2, 1, status);
  const double moved = s.gstruc[0].dihedral.bb[17];
  EXPECT_GT(moved, 0.0);
  EXPECT_LT(moved, promod::kTwoPi);
  EXPECT_NE(s.gstruc[0].vp.bb[17], 0.0);
  for (int d = 0; d < 17; ++d) EXPECT_EQ(s.gstruc[0].dihedral.bb[d], 0.0);
  // Huge velocities are scaled so that the largest is 2 pi.
  for (double& v : s.gstruc[0].vp.bb) v = 0.0;
  s.gstruc[0].vp.bb[17] = 3 * promod::kPi / 0.39730000495910645;
  for (double& v : s.pro_best_dihedral.bb) v = 0.0;
  promod::pro_gpso(2, 1, status);
  EXPECT_NEAR(s.gstruc[0].vp.bb[17], promod::kTwoPi, 1e-12);
  EXPECT_NEAR(s.gstruc[0].dihedral.bb[17], std::fmod(moved + promod::kTwoPi, promod::kTwoPi), 1e-9);
}

TEST(ProteinMoves, FragmentMoveCopiesNineResiduesOfARankWithAnglesAtThatResidue) {
  TempDir dir;
  chain(30);
  base::seed_random(11);
  auto& bb = promod::state().gstruc[0].dihedral.bb;
  promod::FragTables t;
  t.resize(22);
  // Rank 3 at position 5 holds angles; rank 4 has angles only at position 1.
  t.top_phi(5, 3).assign(40, 1.5);
  t.top_psi(5, 3).assign(40, 2.5);
  t.top_st(3, 5) = 10;
  t.top_phi(1, 4).assign(40, 0.7);
  t.top_psi(1, 4).assign(40, 0.8);
  t.top_st(4, 1) = 1;
  int status = 0;
  testing::internal::CaptureStdout();
  dir.write("frament", "2\n5\n5\n");
  promod::fra(40, 1, status, t);
  const std::string trace = testing::internal::GetCapturedStdout();
  EXPECT_NE(trace.find("top_phi"), std::string::npos);
  for (int e = 1; e <= 58; ++e) {
    const bool inside = e >= 8 && e <= 25;
    EXPECT_EQ(bb[e - 1], inside ? (e % 2 == 0 ? 1.5 : 2.5) : 0.0) << e;
  }
  // Position 6: only rank 4 has angles, and only at position 1: no change.
  std::fill(bb.begin(), bb.end(), 0.0);
  dir.write("frament", "2\n6\n6\n");
  promod::fra(40, 1, status, t);
  for (double v : bb) EXPECT_EQ(v, 0.0);
  // Position 1 keeps psi1 and fills phi2 .. psi9.
  dir.write("frament", "2\n1\n1\n");
  testing::internal::CaptureStdout();
  promod::fra(40, 1, status, t);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(bb[0], 0.0);
  for (int e = 2; e <= 17; ++e) EXPECT_EQ(bb[e - 1], e % 2 == 0 ? 0.7 : 0.8) << e;
  EXPECT_EQ(bb[17], 0.0);
}

TEST(ProteinBests, PersonalAndPopulationBestsAndTheirFiles) {
  TempDir dir;
  chain(10, 3);
  std::filesystem::create_directories("results");
  std::filesystem::create_directories("current");
  auto& s = promod::state();
  auto give = [&](int i, double e, double angle, int step) {
    s.pstruc[i - 1].energy = e;
    std::fill(s.gstruc[i - 1].dihedral.bb.begin(), s.gstruc[i - 1].dihedral.bb.end(), angle);
    std::ofstream("results/em_" + std::to_string(step) + "_" + std::to_string(i) + ".gro") << "step " << step << "\n";
  };
  give(1, 5.0, 0.1, 1), give(2, 3.0, 0.2, 1), give(3, promod::kFailedFitness, 0.3, 1);
  promod::pro_create_pbest(2);
  EXPECT_EQ(s.pro_pbest_energy, (std::vector<double>{5.0, 3.0, promod::kFailedFitness}));
  EXPECT_EQ(s.pro_best_dihedral.bb[0], 0.2);  // model 2 leads, the failed model never does
  EXPECT_EQ(count_lines("de.dat"), 3 * 19);
  // Worse, equal, NaN and better results.
  give(1, 6.0, 0.4, 2), give(2, 3.0, 0.5, 2), give(3, std::nan(""), 0.6, 2);
  promod::pro_create_pbest(3);
  EXPECT_EQ(s.pro_pbest_energy[0], 5.0);
  EXPECT_EQ(s.pbest_dihedral[1].bb[0], 0.2);
  EXPECT_EQ(s.pro_pbest_energy[2], promod::kFailedFitness);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s.gstruc[i].dihedral.bb, s.pbest_dihedral[i].bb);
  std::ifstream cu("current/cu_2.gro");
  std::string l;
  std::getline(cu, l);
  EXPECT_EQ(l, "step 1");
  give(1, 1.0, 0.9, 3);
  promod::pro_create_pbest(4);
  EXPECT_EQ(s.pro_best_dihedral.bb[5], 0.9);
  std::ifstream de("de.dat");
  std::vector<std::string> lines;
  for (std::string x; std::getline(de, x);) lines.push_back(x);
  EXPECT_EQ(lines[19], "           4           2");  // model 2's heading
}
