// Push-apart of crystal atoms, checked against a brute-force distance search
// over every periodic image.
#include "evolve/adjustat.h"

#include <gtest/gtest.h>

#include "base/basemath.h"
#include "base/random.h"
#include "evo_fixture.h"
#include "spacegroup/spgcrylat.h"

using base::Mat3;
using base::Vec3;
using evotest::distance_shortfall;

namespace {

// Holds the inputs and results of one adjust_atoms call, which rewrites cell, pos and lgc in
// place. Tests fill the first four members in declaration order, call run and read the geometry
// back. run turns counts into first-atom indices with a closing total, so {3, 5} becomes {0, 3,
// 8}.
struct Repair {
  Mat3 cell;
  std::vector<Vec3> pos;
  std::vector<int> counts;
  base::Array2<double> dist;
  bool lgc = false;
  void run() {
    std::vector<int> atomid(counts.size() + 1, 0);
    for (size_t s = 0; s < counts.size(); ++s) atomid[s + 1] = atomid[s] + counts[s];
    adjustat::adjust_atoms(cell, pos, atomid, dist, lgc);
  }
};

Mat3 cubic(double a) { return {{{a, 0, 0}, {0, a, 0}, {0, 0, a}}}; }

base::Array2<double> table(const std::vector<std::vector<double>>& rows) {
  base::Array2<double> d(static_cast<int>(rows.size()), static_cast<int>(rows.size()));
  for (size_t i = 0; i < rows.size(); ++i)
    for (size_t j = 0; j < rows.size(); ++j) d(static_cast<int>(i), static_cast<int>(j)) = rows[i][j];
  return d;
}

}  // namespace

TEST(AdjustAtoms, SoundCandidateComesBackUnchanged) {
  Repair r{cubic(5.0), {{0.1, 0.1, 0.1}, {0.6, 0.55, 0.5}, {1.2, -0.3, 0.4}}, {3}, table({{2.0}})};
  r.run();
  ASSERT_TRUE(r.lgc);
  EXPECT_EQ(r.cell, cubic(5.0));
  // The third atom starts outside the unit cell and must come back wrapped: 1.2 becomes 0.2 and
  // -0.3 becomes 0.7. The closest pair is about 2.19 A apart, above D = 2, so nothing else moves.
  const std::vector<Vec3> want{{0.1, 0.1, 0.1}, {0.6, 0.55, 0.5}, {0.2, 0.7, 0.4}};
  for (int a = 0; a < 3; ++a)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(r.pos[a][k], want[a][k], 1e-12);
}

TEST(AdjustAtoms, ClosePairIsPushedApartSymmetricallyAlongItsLine) {
  // 0.8 D apart along x, far from everything else.
  Repair r{cubic(10.0), {{0.40, 0.5, 0.5}, {0.56, 0.5, 0.5}}, {1, 1}, table({{2.0, 2.0}, {2.0, 2.0}})};
  r.run();
  ASSERT_TRUE(r.lgc);
  EXPECT_EQ(r.cell, cubic(10.0));
  // The gap grows from 1.6 to 2.00002 A, a factor 1.00001 above D, which leaves room for rounding.
  EXPECT_NEAR((r.pos[1][0] - r.pos[0][0]) * 10.0, 2.0 * 1.00001, 1e-9);
  EXPECT_NEAR(r.pos[0][0] + r.pos[1][0], 0.96, 1e-12);  // the midpoint stays
  EXPECT_NEAR(r.pos[0][1], 0.5, 1e-12);
}

TEST(AdjustAtoms, ShortCellVectorsAreLengthened) {
  // Three 1.5 A vectors and D = 2: the lengthening leaves two vectors short,
  // the self-image guard then enlarges the whole cell.
  Repair r{cubic(1.5), {{0.0, 0.0, 0.0}}, {1}, table({{2.0}})};
  r.run();
  ASSERT_TRUE(r.lgc);
  for (int k = 0; k < 3; ++k) EXPECT_GE(base::length(r.cell[k]), 2.0);
  // distance_shortfall starts at 0 and keeps the maximum, so this bound admits no pair below its
  // distance.
  EXPECT_LE(distance_shortfall(r.cell, r.pos, r.counts, r.dist), 0.0);
}

TEST(AdjustAtoms, AtomsAtTheSamePointAreSeparated) {
  Repair r{cubic(8.0), {{0.3, 0.3, 0.3}, {0.3, 0.3, 0.3}, {0.3, 0.3, 0.3}}, {3}, table({{2.2}})};
  // Coincident atoms give no line to push along. A plain TEST does not run EvoTest::SetUp, so the
  // seed is set here to keep the run repeatable.
  base::seed_random(3);
  r.run();
  ASSERT_TRUE(r.lgc);
  EXPECT_LE(distance_shortfall(r.cell, r.pos, r.counts, r.dist), 0.0);
}

TEST(AdjustAtoms, RandomCrowdedCellsAreRepairedInEitherHandedness) {
  // Dense random candidates of two species with unequal distances in skewed
  // cells: every repaired candidate keeps every distance, own images included.
  base::seed_random(11);
  const auto dist = table({{2.3, 1.9}, {1.9, 1.6}});
  int repaired = 0;
  for (int trial = 0; trial < 40; ++trial) {
    Mat3 cell{};
    do gensymlat(1, 7.0 * 8, cell);
    while (!base::check_lat(cell));
    if (trial % 2 == 1) std::swap(cell[0], cell[1]);  // left-handed
    std::vector<Vec3> pos(8);
    for (auto& f : pos) f = {base::random_uniform(), base::random_uniform(), base::random_uniform()};
    Repair r{cell, pos, {3, 5}, dist};
    r.run();
    if (!r.lgc) continue;
    ++repaired;
    EXPECT_LE(distance_shortfall(r.cell, r.pos, r.counts, r.dist), 1e-9) << "trial " << trial;
    for (const Vec3& f : r.pos)
      for (double x : f) {
        EXPECT_GE(x, 0.0);
        EXPECT_LT(x, 1.0);
      }
    // cell is still the starting lattice because Repair holds a copy. Odd trials have a negative
    // determinant, hence the absolute values.
    EXPECT_GE(std::fabs(base::det(r.cell)), std::fabs(base::det(cell)) * 0.999);
  }
  // Failed trials are skipped above, so without this count a repair that always gave up would
  // pass.
  EXPECT_GE(repaired, 35);
}

TEST(AdjustAtoms, HopelessCandidateFailsWithTwiceTheVolume) {
  // Sixteen atoms with D = 2 cannot fit in twice a 2.5 A cube.
  base::seed_random(5);
  std::vector<Vec3> pos(16);
  for (auto& f : pos) f = {base::random_uniform(), base::random_uniform(), base::random_uniform()};
  Repair r{cubic(2.5), pos, {16}, table({{2.0}})};
  r.run();
  EXPECT_FALSE(r.lgc);
  // A failed repair hands back the enlarged cell, here 31.25 cubic angstrom. Sixteen spheres of
  // diameter 2 alone fill about 67.
  EXPECT_NEAR(base::det(r.cell), 2.0 * 2.5 * 2.5 * 2.5, 1e-6);
}

TEST(AdjustAtoms, DegenerateCellOrNanIsRejectedUntouched) {
  // The zero third vector makes the determinant 0. Unlike the crowded case above, this failure
  // must leave the cell as it was.
  Repair flat{{{{3, 0, 0}, {0, 3, 0}, {0, 0, 0}}}, {{0.1, 0.1, 0.1}}, {1}, table({{2.0}})};
  const Mat3 before = flat.cell;
  flat.run();
  EXPECT_FALSE(flat.lgc);
  EXPECT_EQ(flat.cell, before);
  Repair nan{cubic(4.0), {{std::nan(""), 0.1, 0.1}}, {1}, table({{2.0}})};
  nan.run();
  EXPECT_FALSE(nan.lgc);
}
