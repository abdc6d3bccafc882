// Generators without imposed symmetry: random (FixCell / FixAtom), sub-cell and grid.
#include <gtest/gtest.h>

#include <cmath>

#include "base/basemath.h"
#include "base/random.h"
#include "input/constrinfomodule.h"
#include "input/inputmodule.h"
#include "spacegroup/randomgen.h"
#include "support/periodic.h"

using base::Mat3;
using base::Vec3;

namespace {

// Smallest distance between different atoms over every periodic image.
double min_pair_distance(const Mat3& lat, const std::vector<Vec3>& pos) {
  // Starts above any real distance, so with fewer than two atoms the result stays 1e300 and passes
  // a lower bound trivially.
  double best = 1e300;
  for (size_t i = 0; i < pos.size(); ++i)
    for (size_t j = i + 1; j < pos.size(); ++j)
      best = std::min(best, testing_support::min_image_distance(lat, pos[i], pos[j], false));
  return best;
}

// The generators read global settings, so each test holds one of these. The input record is copied
// on construction and put back on scope exit, which also covers an early return from a failed
// ASSERT; the special-atom tables are emptied rather than restored.
struct RunRecordGuard {
  inputmodule::input_paras_type saved = inputmodule::t_input_paras;
  ~RunRecordGuard() {
    inputmodule::t_input_paras = saved;
    constrinfomodule::nspeatom.clear();
    constrinfomodule::spepos.clear();
    constrinfomodule::latom.clear();
    constrinfomodule::special_atoms_read = false;
  }
};

}  // namespace

TEST(RandomGenerator, KeepsDistancesVolumeAndZeroVelocities) {
  RunRecordGuard guard;
  base::seed_random(21);
  base::Array2<double> dist(2, 2, 1.6);
  // Both off-diagonal entries are set so the table stays symmetric: 1.6 between like atoms, 2.0
  // between unlike ones.
  dist(0, 1) = dist(1, 0) = 2.0;
  const int counts[2] = {3, 5};
  Mat3 lat;
  // The velocities start at one, so the zero check below passes only if the generator really
  // writes them.
  std::vector<Vec3> pos, v(8, Vec3{1, 1, 1});
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(struct3drandom(2, counts, 8, 120.0, dist, lat, pos, v));
    EXPECT_NEAR(base::cal_volume(lat), 120.0, 120.0 * 1e-5);
    EXPECT_TRUE(base::check_lat(lat));
    // The helper knows no species, so the bound is the smallest entry of the table, 1.6, with room
    // for rounding.
    EXPECT_GE(min_pair_distance(lat, pos), 1.6 - 1e-12);
    for (const Vec3& x : v) EXPECT_EQ(x, (Vec3{0, 0, 0}));
  }
}

TEST(RandomGenerator, HonoursFixedCellAndSpecialAtomsAndFailsWhenFull) {
  RunRecordGuard guard;
  base::seed_random(22);
  auto& in = inputmodule::t_input_paras;
  in.fix_cell = true;
  in.fix_atom = true;
  // This cell has a volume of 5 x 6 x 7 = 210 while the call asks for 999, so the equality check
  // below also shows that the fixed cell wins over the volume argument.
  constrinfomodule::lat_matrix_fixed = {{{5, 0, 0}, {0, 6, 0}, {0, 0, 7}}};
  constrinfomodule::nspeatom = {2, 1};
  // The list runs species by species: two positions for species 1, one for species 2. With counts
  // 3 and 2, species 2 starts at atom index 3, so the third entry is expected in pos[3] and atom 2
  // is left to be drawn. The first two points are 0.02 x 5 = 0.1 apart, well under the distance of
  // 1.0.
  constrinfomodule::spepos = {{0.1, 0.1, 0.1}, {0.12, 0.1, 0.1}, {0.5, 0.5, 0.5}};
  constrinfomodule::latom.assign(4, 0);
  constrinfomodule::special_atoms_read = true;
  base::Array2<double> dist(2, 2, 1.0);
  const int counts[2] = {3, 2};
  Mat3 lat;
  std::vector<Vec3> pos, v;
  ASSERT_TRUE(struct3drandom(2, counts, 5, 999.0, dist, lat, pos, v));
  EXPECT_EQ(lat, constrinfomodule::lat_matrix_fixed);
  EXPECT_EQ(pos[0], (Vec3{0.1, 0.1, 0.1}));
  EXPECT_EQ(pos[1], (Vec3{0.12, 0.1, 0.1}));  // special atoms skip the distance test
  EXPECT_EQ(pos[3], (Vec3{0.5, 0.5, 0.5}));
  EXPECT_EQ(constrinfomodule::latom, (std::vector<char>{1, 1, 0, 1}));  // atom 5 lies beyond the table
  // A fixed cell that cannot hold the atoms: failure after the bound, not a hang.
  in.fix_atom = false;
  constrinfomodule::lat_matrix_fixed = {{{2, 0, 0}, {0, 2, 0}, {0, 0, 2}}};
  // In a cube of edge 2 no two points are further apart than sqrt(3) = 1.73 once periodic images
  // count, so a distance of 3.0 can't be met by any draw.
  base::Array2<double> far(1, 1, 3.0);
  const int two = 2;
  EXPECT_FALSE(struct3drandom(1, &two, 2, 8.0, far, lat, pos, v));
}

TEST(SubCellGenerator, RepeatsAStackOfIdenticalBlocks) {
  RunRecordGuard guard;
  base::seed_random(23);
  for (int i = 0; i < 50; ++i) {
    const int c[2] = {4, 8};
    const auto n = decomposecell(2, c);
    const int g = n[0] * n[1] * n[2];
    // The greatest common divisor of 4 and 8 is 4, so the number of blocks can only be one of its
    // divisors; which one comes out may change from draw to draw.
    EXPECT_TRUE(g == 1 || g == 2 || g == 4) << g;
  }
  // Counts 2 and 3 share no divisor above 1, and a zero count must not lead to a split either;
  // both give a single block.
  const int coprime[2] = {2, 3}, zero[2] = {0, 4};
  EXPECT_EQ(decomposecell(2, coprime), (std::array<int, 3>{1, 1, 1}));
  EXPECT_EQ(decomposecell(2, zero), (std::array<int, 3>{1, 1, 1}));

  base::Array2<double> dist(2, 2, 1.5);
  const int counts[2] = {4, 8};
  Mat3 lat;
  std::vector<Vec3> pos, v;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(struct3dsub(2, counts, 12, 180.0, dist, {1, 1, 1}, lat, pos, v));
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(pos.size(), 12u);
  EXPECT_NEAR(base::cal_volume(lat), 180.0, 1e-2);
  for (const Vec3& p : pos)
    for (double x : p) {
      EXPECT_GE(x, 0.0);
      EXPECT_LT(x, 1.0);
    }
}

TEST(GridGenerator, EnlargesASmallVolumeAndSpacesTheAtoms) {
  RunRecordGuard guard;
  base::seed_random(24);
  base::Array2<double> dist(1, 1, 2.0);
  const int counts[1] = {6};
  Mat3 lat;
  std::vector<Vec3> pos, v(6, Vec3{1, 0, 0});
  double volume = 10.0;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(struct3dgrid(1, counts, 6, volume, dist, lat, pos, v));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Warning: the volume is too small, the volume has been changed"), std::string::npos);
  // The volume is passed by reference: the requested 10 comes back as 162, the value the cell was
  // built with.
  EXPECT_DOUBLE_EQ(volume, 6 * 27.0);
  ASSERT_EQ(pos.size(), 6u);
  for (const Vec3& x : v) EXPECT_EQ(x, (Vec3{0, 0, 0}));
  // Grid points are at least one step apart along the axes, less the shake (0.15 step).
  EXPECT_GT(min_pair_distance(lat, pos), 0.0);
  // 1000 is already above the 162 needed, so this call must neither warn nor alter the volume.
  volume = 1000.0;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(struct3dgrid(1, counts, 6, volume, dist, lat, pos, v));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_DOUBLE_EQ(volume, 1000.0);
  base::Array2<double> none(1, 1, 0.0);
  EXPECT_FALSE(struct3dgrid(1, counts, 6, volume, none, lat, pos, v));
}
