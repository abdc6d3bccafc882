// The built-in 230-group table: group axioms, orbit sizes, records the program
// relies on, the allowed-group list and the input-time checks.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "base/fatal.h"
#include "base/random.h"
#include "spacegroup/spgdatainfo.h"
#include "spacegroup/spgmodule.h"
#include "spacegroup/wyckoff.h"

using base::Mat3;
using base::Vec3;

namespace {

// Translations differ by a lattice vector (four-decimal thirds tolerated).
bool same_mod1(const Vec3& a, const Vec3& b) {
  for (int i = 0; i < 3; ++i) {
    double d = a[i] - b[i];
    // Removing the nearest integer folds the difference into -0.5 to 0.5, so 0.9999 and 0.0 differ
    // by only 0.0001 and match. The tolerance of 0.002 is far below a twelfth (0.083), so distinct
    // table translations are never confused.
    d -= std::round(d);
    if (std::fabs(d) > 2e-3) return false;
  }
  return true;
}

// W of an operation from its transposed storage.
Mat3 w_of(const Mat3& stored) { return base::transpose(stored); }

Vec3 apply(const Mat3& stored, const Vec3& t, const Vec3& p) {
  Vec3 q{};
  // The storage is transposed, so the sum runs over the first index. The result is not folded into
  // the cell, and negative coordinates stay negative.
  for (int j = 0; j < 3; ++j) q[j] = stored[0][j] * p[0] + stored[1][j] * p[1] + stored[2][j] * p[2] + t[j];
  return q;
}

bool has_free_parameter(const Vec3& code) {
  // A fixed coordinate is a plain fraction below 1 in size, while a coordinate that depends on a
  // parameter is coded as a number such as 10, -20 or -19.5, so the size alone tells them apart.
  return std::fabs(code[0]) >= 1 || std::fabs(code[1]) >= 1 || std::fabs(code[2]) >= 1;
}

}  // namespace

TEST(SpaceGroupTable, EveryGroupIsClosedAndHasItsCounts) {
  const auto& table = spgdatainfo::spacdata();
  for (int n = 1; n <= 230; ++n) {
    SCOPED_TRACE(n);
    const auto& g = table[n - 1];
    // The first entry is the general position, whose multiplicity equals the number of operations.
    const int m = g.multi[0];
    ASSERT_EQ(static_cast<int>(g.symematrix.size()), m);
    ASSERT_LE(m, 192);
    ASSERT_GE(g.nwyc, 1);
    ASSERT_LE(g.nwyc, 27);
    EXPECT_EQ(g.multi[g.nwyc - 1] > 0, true);
    // Entries run from the highest multiplicity to the lowest, which lets the list tests below
    // take the last one as the smallest.
    for (int w = 1; w < g.nwyc; ++w) EXPECT_LE(g.multi[w], g.multi[w - 1]);
    // Operation 1 is the identity.
    EXPECT_EQ(w_of(g.symematrix[0]), base::identity3());
    EXPECT_TRUE(same_mod1(g.tranmatrix[0], {0, 0, 0}));
    // Closure: (W1,w1)(W2,w2) = (W1 W2, W1 w2 + w1) is in the list modulo lattice vectors.
    std::vector<Mat3> ws(m);
    // Transposed once here, because the search below may compare up to 192 x 192 x 192 matrices
    // for the largest groups.
    for (int a = 0; a < m; ++a) ws[a] = w_of(g.symematrix[a]);
    for (int a = 0; a < m; ++a) {
      const Mat3& wa = ws[a];
      for (int b = 0; b < m; ++b) {
        const Mat3 wc = base::matmul(wa, ws[b]);
        Vec3 tc{};
        for (int i = 0; i < 3; ++i)
          tc[i] = wa[i][0] * g.tranmatrix[b][0] + wa[i][1] * g.tranmatrix[b][1] + wa[i][2] * g.tranmatrix[b][2] +
                  g.tranmatrix[a][i];
        // Matrices must match exactly; only translations get a tolerance. The list is finite and
        // holds the identity, so closure of invertible operations also guarantees that each
        // inverse is present.
        bool found = false;
        for (int c = 0; c < m && !found; ++c)
          found = ws[c] == wc && same_mod1(g.tranmatrix[c], tc);
        ASSERT_TRUE(found) << "operations " << a + 1 << " and " << b + 1;
      }
    }
    // Translations lie in [0, 1) and take only the table's values.
    for (const Vec3& t : g.tranmatrix)
      for (double v : t) {
        bool ok = false;
        // Compared with ==, so a rounded value such as 0.3333 fails. The twelfths 1, 5, 7 and 11
        // are left out because no translation of the table may use them.
        for (int k : {0, 2, 3, 4, 6, 8, 9, 10}) ok = ok || v == spgdatainfo::twelfths_value(k);
        EXPECT_TRUE(ok) << v;
      }
  }
}

TEST(SpaceGroupTable, OrbitsHaveTheirMultiplicityAndFixedSitesAreDisjoint) {
  // Arbitrary values with no simple relation between them: a point that happened to lie on a
  // symmetry element would have coinciding images and give too small an orbit.
  const double params[3][3] = {{0.1371, 0.2663, 0.3819}, {0.4127, 0.0713, 0.8291}, {0.6183, 0.9071, 0.1549}};
  OrbitBuffer raw, orbit;
  for (int n = 1; n <= 230; ++n) {
    SCOPED_TRACE(n);
    // Loads the group into the shared spgdata. The calls below take no group number, so this has
    // to come first in each round.
    spgmodule::get_spg_info(n);
    const auto& g = spgmodule::spgdata;
    std::vector<Vec3> fixed_points;
    for (int w = 0; w < g.nwyc; ++w) {
      for (const auto& p : params) {
        int m = 0, k = 0;
        // One raw image is made per operation, then coinciding ones are merged; the number left
        // must be the multiplicity of the entry.
        orbit_images(wyckoff_point(w, p[0], p[1], p[2]), m, raw);
        reduce_symmetry_pos(raw, m, k, orbit);
        EXPECT_EQ(k, g.multi[w]) << "entry " << w + 1;
      }
      if (!has_free_parameter(g.coor[w])) {
        // Sites without a free parameter carry flag 0, except the second entry of group 14 and the
        // seventh of group 175. The index w counts from 0, the message from 1.
        EXPECT_EQ(g.ocflag[w], n == 14 && w == 1 ? 1 : (n == 175 && w == 6 ? 1 : 0)) << "entry " << w + 1;
        int m = 0, k = 0;
        orbit_images(wyckoff_point(w, 0, 0, 0), m, raw);
        reduce_symmetry_pos(raw, m, k, orbit);
        for (int i = 0; i < k; ++i)
          for (const Vec3& q : fixed_points) EXPECT_FALSE(same_mod1(orbit[i], q)) << "entry " << w + 1;
        // Added only after the comparison above, so an orbit is checked against those of earlier
        // entries and never against itself.
        fixed_points.insert(fixed_points.end(), orbit.begin(), orbit.begin() + k);
      } else {
        // Sites with a free parameter carry flag 1, except those of group 167, the eighth entry of
        // group 175 and the fourteenth of group 191.
        const bool exception = n == 167 || (n == 175 && w == 7) || (n == 191 && w == 13);
        EXPECT_EQ(g.ocflag[w], exception ? 0 : 1) << "entry " << w + 1;
      }
    }
  }
}

TEST(SpaceGroupTable, RecordsKeepTheirSettingsAndCoding) {
  const auto& t = spgdatainfo::spacdata();
  struct Case {
    int n;
    char centring;
    int lattice_points, operations, nwyc;
  };
  // The operations include the centring translations: group 225 has 4 lattice points times 48
  // point operations, 192. Group 166 is listed with one lattice point and 12 operations, the
  // primitive rhombohedral cell; the hexagonal one would have 3 and 36.
  const Case cases[] = {{1, 'P', 1, 1, 1},     {5, 'M', 2, 4, 3},     {14, 'P', 1, 4, 5},
                        {38, 'A', 2, 8, 6},    {47, 'P', 1, 8, 27},   {62, 'P', 1, 8, 4},
                        {63, 'C', 2, 16, 8},   {166, 'P', 1, 12, 9},  {194, 'P', 1, 24, 12},
                        {225, 'F', 4, 192, 12}, {227, 'F', 4, 192, 9}, {229, 'I', 2, 96, 12},
                        {16, 'P', 1, 4, 21},   {123, 'P', 1, 16, 21}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(t[c.n - 1].centring, c.centring);
    EXPECT_EQ(t[c.n - 1].nlattice_points, c.lattice_points);
    EXPECT_EQ(t[c.n - 1].multi[0], c.operations);
    EXPECT_EQ(t[c.n - 1].nwyc, c.nwyc);
  }
  // -y, x-y, z of group 143 stored transposed (stored[i][j] = W(j, i)), and it
  // maps (x, y, z) to (-y, x - y, z).
  EXPECT_EQ(t[142].symematrix[1][1][0], -1.0);
  // With the transposed storage this element is W(1, 0), the factor of x in the second row.
  EXPECT_EQ(t[142].symematrix[1][0][1], 1.0);
  // The point gives -y = -0.25, x - y = 0.1 - 0.25 = -0.15 and an unchanged z.
  const Vec3 image = apply(t[142].symematrix[1], t[142].tranmatrix[1], {0.1, 0.25, 0.3});
  EXPECT_NEAR(image[0], -0.25, 1e-15);
  EXPECT_NEAR(image[1], -0.15, 1e-15);
  EXPECT_NEAR(image[2], 0.3, 1e-15);
  // Coded triples of the worked records.
  EXPECT_EQ(t[193].coor[1], (Vec3{10, 15, 30}));
  EXPECT_EQ(t[193].coor[8], (Vec3{1.0 / 3.0, 2.0 / 3.0, 0.75}));
  // A constant shift is added to the code itself: -19.5 is -20 plus 0.5, so the site reads (1/4,
  // y, 1/2 - y).
  EXPECT_EQ(t[228].coor[3], (Vec3{0.25, 20, -19.5}));
  EXPECT_EQ(t[226].coor[1], (Vec3{0, 20, -20}));
  EXPECT_EQ(t[97].coor[2], (Vec3{-10, 10, 0}));
  EXPECT_EQ(t[165].coor[2], (Vec3{10, -10, 0.5}));
  // Screw axes: translations of a sixth and a third are exact in double precision,
  // so that six applications of 6_1 give a whole lattice vector.
  bool sixth = false, third = false;
  // Index 168 is group 169 and index 144 is group 145. Rounded to four decimals, a sixth would be
  // 0.1667 and six steps would add up to 1.0002.
  for (const Vec3& tr : t[168].tranmatrix) sixth = sixth || tr[2] == 1.0 / 6.0;
  for (const Vec3& tr : t[144].tranmatrix) third = third || tr[2] == 1.0 / 3.0;
  EXPECT_TRUE(sixth);
  EXPECT_TRUE(third);
  for (int n = 1; n <= 230; ++n)
    for (const Vec3& tr : t[n - 1].tranmatrix)
      for (double v : tr) {
        const double twelfths = v * 12.0;
        EXPECT_NEAR(twelfths, std::round(twelfths), 1e-13) << "group " << n << " translation " << v;
      }
}

TEST(SpaceGroupTable, OrbitsComeOutInOperationOrder) {
  struct Case {
    int n, w;
    Vec3 xyz;
    std::vector<Vec3> orbit;
  };
  // Group 98 shows the path from code to orbit: its third entry is coded (-10, 10, 0), so x = 0.1
  // gives (-0.1, 0.1, 0), folded to (0.9, 0.1, 0) as the first point. A change in the order of the
  // operations breaks this test even if the orbits stay the same as sets.
  const Case cases[] = {
      {2, 0, {0.1, 0.2, 0.3}, {{0.1, 0.2, 0.3}, {0.9, 0.8, 0.7}}},
      {62, 1, {0.1, 0.0, 0.3}, {{0.1, 0.25, 0.3}, {0.4, 0.75, 0.8}, {0.9, 0.75, 0.7}, {0.6, 0.25, 0.2}}},
      {98, 2, {0.1, 0, 0}, {{0.9, 0.1, 0}, {0.6, 0.4, 0.5}, {0.9, 0.4, 0.25}, {0.6, 0.1, 0.75},
                            {0.4, 0.6, 0.5}, {0.1, 0.9, 0}, {0.4, 0.9, 0.75}, {0.1, 0.6, 0.25}}},
      {194, 8, {0, 0, 0}, {{1.0 / 3, 2.0 / 3, 0.75}, {2.0 / 3, 1.0 / 3, 0.25}}},
      {225, 11, {0, 0, 0}, {{0, 0, 0}, {0, 0.5, 0.5}, {0.5, 0, 0.5}, {0.5, 0.5, 0}}},
  };
  OrbitBuffer raw, orbit;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    spgmodule::get_spg_info(c.n);
    int m = 0, k = 0;
    orbit_images(wyckoff_point(c.w, c.xyz[0], c.xyz[1], c.xyz[2]), m, raw);
    // The raw list keeps duplicates; for group 225 the 192 images of the origin shrink to 4 only
    // in the next step.
    EXPECT_EQ(m, spgmodule::spgdata.multi[0]);
    reduce_symmetry_pos(raw, m, k, orbit);
    ASSERT_EQ(k, static_cast<int>(c.orbit.size()));
    for (int i = 0; i < k; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(orbit[i][j], c.orbit[i][j], 1e-4) << i;
    // The buffer is reused from case to case, so points left from a longer orbit, such as the 8 of
    // group 98 before the 2 of group 194, would show up here.
    for (int i = k; i < 192; ++i) EXPECT_EQ(orbit[i], (Vec3{0, 0, 0}));
  }
}

TEST(SpaceGroupTable, DuplicatesAreFoundOnlyAcrossTheTopEdge) {
  OrbitBuffer raw{}, out;
  int n = 0;
  // Across the cell edge these two are 0.00005 apart and merge; the pair 0.9998 and 0.0001 below
  // is 0.0003 apart and must stay two points.
  raw[0] = {0.99995, 0.5, 0.5};
  raw[1] = {0.0, 0.5, 0.5};
  reduce_symmetry_pos(raw, 2, n, out);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(out[0][0], 0.99995);  // kept points are returned unchanged
  raw[0] = {0.9998, 0.5, 0.5};
  raw[1] = {0.0001, 0.5, 0.5};
  reduce_symmetry_pos(raw, 2, n, out);
  EXPECT_EQ(n, 2);
  reduce_symmetry_pos(raw, 0, n, out);
  EXPECT_EQ(n, 0);
}

TEST(SpaceGroupTable, CurrentGroupIsReplacedWithNewSizes) {
  // The largest size is loaded first, so any array not shrunk for group 1 still holds old entries
  // and fails the size checks.
  spgmodule::get_spg_info(225);
  EXPECT_EQ(spgmodule::spgdata.pgop.size(), 192u);
  spgmodule::get_spg_info(1);
  const auto& g = spgmodule::spgdata;
  EXPECT_EQ(g.nwyc, 1);
  EXPECT_EQ(g.multi, std::vector<int>{1});
  EXPECT_EQ(g.pgop.size(), 1u);
  EXPECT_EQ(g.tgop.size(), 1u);
  EXPECT_EQ(g.oc_probability, std::vector<double>{1.0});
  EXPECT_EQ(g.pgop[0], base::identity3());
  EXPECT_EQ(g.coor[0], (Vec3{10, 20, 30}));
}

TEST(SpaceGroupList, ScreensCompositionsAndRanges) {
  struct Case {
    std::vector<int> counts;
    std::array<int, 2> range;
    std::vector<int> allowed, excluded;
    int n_allowed;  // -1: not checked
  };
  // The counts are atoms per primitive cell. In group 227, with 4 lattice points and a smallest
  // multiplicity of 8, one atom makes 4 per conventional cell and doesn't fit, two make 8 and do,
  // three make 12 and leave 4 over. A range of 0 to 0 sets no limit, and a reversed range allows
  // nothing.
  const Case cases[] = {
      {{1}, {0, 0}, {1, 2, 221, 225, 229}, {62, 227}, -1},
      {{1, 3}, {225, 225}, {225}, {1, 221}, 1},
      {{2}, {227, 227}, {227}, {}, 1},
      {{4}, {227, 227}, {227}, {}, 1},
      {{6}, {227, 227}, {227}, {}, 1},
      {{1}, {227, 227}, {}, {227}, 0},
      {{3}, {227, 227}, {}, {227}, 0},
      {{20}, {230, 230}, {}, {230}, 0},  // 40 atoms per conventional cell, 16 does not divide
      {{2, 0}, {0, 0}, {}, {1, 2, 225}, 0},
      {{1}, {10, 5}, {}, {1, 5, 10}, 0},
  };
  for (const Case& c : cases) {
    spgmodule::spg_set_list(static_cast<int>(c.counts.size()), c.counts.data(), c.range);
    for (int n : c.allowed) EXPECT_EQ(spgmodule::spglist[n - 1], -1) << n;
    for (int n : c.excluded) EXPECT_EQ(spgmodule::spglist[n - 1], 0) << n;
    if (c.n_allowed >= 0) {
      int k = 0;
      for (int v : spgmodule::spglist) k += v == -1;
      EXPECT_EQ(k, c.n_allowed);
    }
  }
  // One atom: exactly the groups whose smallest multiplicity divides their lattice points.
  const int one = 1;
  spgmodule::spg_set_list(1, &one, {0, 0});
  for (int n = 1; n <= 230; ++n) {
    const auto& r = spgdatainfo::spacdata()[n - 1];
    const int m = r.multi[r.nwyc - 1];
    // With a single atom, the atoms per conventional cell equal the lattice points, and one orbit
    // of the smallest multiplicity or several must use them all up.
    EXPECT_EQ(spgmodule::spglist[n - 1] == -1, r.nlattice_points >= m && r.nlattice_points % m == 0) << n;
  }
}

TEST(SpaceGroupList, DrawOnlyAllowedGroupsAndNoneFromAnEmptyList) {
  base::seed_random(7);
  const int counts[2] = {1, 3};
  spgmodule::spg_set_list(2, counts, {195, 230});
  for (int i = 0; i < 200; ++i) {
    const int n = spgmodule::gen_sg_num();
    ASSERT_GE(n, 195);
    EXPECT_EQ(spgmodule::spglist[n - 1], -1);
  }
  spgmodule::spg_set_list(2, counts, {10, 5});
  // An empty list is reported as 0, which is no group number, so a caller can tell it from a draw.
  EXPECT_EQ(spgmodule::gen_sg_num(), 0);
}

TEST(SpaceGroupList, InputCheckStopsOnImpossibleSettings) {
  inputmodule::input_paras_type p;
  p.crystal = true;
  p.number_elements = {1, 3};
  p.number_of_formula = {1, 2};
  p.spe_space_group = {0, 0};
  EXPECT_NO_THROW(spgmodule::check_input(p));
  struct Case {
    std::array<int, 2> range;
    std::vector<int> elements;
    const char* key;
  };
  // In the last case group 230 has 2 lattice points and a smallest multiplicity of 16, so formula
  // counts of 1 and 2 give only 2 and 4 atoms per conventional cell.
  const Case bad[] = {{{10, 5}, {1, 3}, "'SpeSpaceGroup'"},
                      {{0, 231}, {1, 3}, "'SpeSpaceGroup'"},
                      {{-1, 4}, {1, 3}, "'SpeSpaceGroup'"},
                      {{0, 0}, {1, 0}, "'NumberOfAtoms'"},
                      {{230, 230}, {1}, "'NumberOfAtoms'"}};
  for (const Case& c : bad) {
    p.spe_space_group = c.range;
    p.number_elements = c.elements;
    try {
      spgmodule::check_input(p);
      // Reached only when check_input returns normally; the failure is recorded without throwing,
      // so the handler below doesn't hide it.
      ADD_FAILURE() << c.key;
    } catch (const base::ProgramStop& e) {
      EXPECT_EQ(e.status(), 1);
      EXPECT_NE(e.text().find(c.key), std::string::npos) << e.text();
      EXPECT_NE(e.text().find(base::kFrameRule), std::string::npos);
    }
  }
  // Group 227 holds 2 atoms per primitive cell, not 1: a range that holds a
  // count it fits passes, and only that count is drawn.
  p.spe_space_group = {227, 227};
  p.number_elements = {1};
  p.number_of_formula = {1, 2};
  EXPECT_NO_THROW(spgmodule::check_input(p));
  EXPECT_FALSE(spgmodule::formula_fits(p, 1));
  EXPECT_TRUE(spgmodule::formula_fits(p, 2));
  // Only the upper end changes: without the count of 2, no count in the range fits and the same
  // group is refused.
  p.number_of_formula = {1, 1};
  EXPECT_THROW(spgmodule::check_input(p), base::ProgramStop);
  // The grid and symmetry-free generators use no group at all.
  for (int gen_type : {2, 4}) {
    // The settings that have just been refused stay in place, so passing here depends on gen_type
    // alone.
    p.gen_type = gen_type;
    EXPECT_NO_THROW(spgmodule::check_input(p));
    EXPECT_TRUE(spgmodule::formula_fits(p, 1));
  }
  // Set back from the 4 left by the loop, which would pass on its own and hide the effect of
  // fix_cell.
  p.gen_type = 1;
  p.fix_cell = true;  // the generator without symmetry takes over
  p.number_of_formula = {1, 1};
  EXPECT_NO_THROW(spgmodule::check_input(p));
}
