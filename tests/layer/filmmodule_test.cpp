// Film steps and generators: groups offered only where they are symmetries of
// the film cell, lattices, occupation, orbits, the opened slab checked by
// spglib in its thickness-high cell, and the in-plane push-apart.
#include <gtest/gtest.h>
#include <spglib.h>

#include <cmath>
#include <vector>

#include "base/random.h"
#include "layer/filmmodule.h"
#include "support/periodic.h"

using base::Mat3;
using base::Vec3;

namespace {

// Space groups are numbered from 1 but the table is indexed from 0, so lookups here use g - 1.
const auto& table() { return spgdatainfo::spacdata(); }
// Reads the multiplicity of the last listed position. The general position sits at index 0 and the
// most special one at the end, so this entry serves as the fewest atoms one orbit can hold.
int smallest(int g) { return table()[g - 1].multi[table()[g - 1].nwyc - 1]; }
// These seven groups lie below the cubic limit of 194, so a range check alone would not exclude
// them.
bool rhombohedral(int g) {
  for (int r : {146, 148, 155, 160, 161, 166, 167})
    if (g == r) return true;
  return false;
}

}  // namespace

TEST(FilmSteps, GroupListOffersOnlyFilmGroups) {
  struct Case {
    std::vector<int> counts;
    std::vector<int> multiplicities;  // smallest multiplicities allowed
  };
  // For non-zero counts the allowed multiplicities are those that divide all the counts: 2 and 4
  // permit 1 or 2, 3 and 6 permit 1 or 3. A zero count permits none, even though 2 alone would
  // divide by 1 and 2.
  for (const Case& c : {Case{{1, 3}, {1}}, Case{{2, 4}, {1, 2}}, Case{{3, 6}, {1, 3}}, Case{{2, 0}, {}}}) {
    filmmodule::fm_spg_set_list(2, c.counts.data());
    int expected = 0, got = 0;
    for (int g = 1; g <= 230; ++g) {
      const bool fits = std::find(c.multiplicities.begin(), c.multiplicities.end(), smallest(g)) != c.multiplicities.end();
      const bool offered = fits && g <= 194 && !rhombohedral(g);
      expected += offered;
      got += filmmodule::fm_spglist[g - 1] == -1;
      EXPECT_EQ(filmmodule::fm_spglist[g - 1], offered ? -1 : 0) << g;
    }
    EXPECT_EQ(got, expected);
  }
  // Depends on the last case above, {2, 0}, having left the list empty. Reordering the cases would
  // break this check.
  EXPECT_EQ(filmmodule::fm_gen_sg_num(), 0);  // nothing allowed: no endless draw
  int one = 1;
  filmmodule::fm_spg_set_list(1, &one);
  base::seed_random(2);
  for (int d = 0; d < 300; ++d) {
    const int g = filmmodule::fm_gen_sg_num();
    ASSERT_EQ(filmmodule::fm_spglist[g - 1], -1);
    EXPECT_EQ(smallest(g), 1);
    EXPECT_LE(g, 194);
  }
}

TEST(FilmSteps, Lattices) {
  base::seed_random(9);
  Mat3 lat{};
  // Group 100 has a square base, so an in-plane area of 16 gives sides of 4.
  ASSERT_TRUE(filmmodule::fm_spggenlat(100, 16.0, 2.5, lat));
  EXPECT_NEAR(lat[0][0], 4.0, 1e-12);
  EXPECT_NEAR(lat[1][1], 4.0, 1e-12);
  EXPECT_EQ(lat[1][0], 0.0);
  ASSERT_TRUE(filmmodule::fm_spggenlat(191, 10.0, 2.5, lat));
  // With 120 degrees between equal sides the area is a * a * sin(120), so area 10 gives a of about
  // 3.398. The second vector then leans back by half of a, which the last check of this group
  // confirms.
  EXPECT_NEAR(lat[0][0], std::sqrt(10.0 / std::sin(2 * M_PI / 3)), 1e-12);
  EXPECT_NEAR(std::hypot(lat[1][0], lat[1][1]), lat[0][0], 1e-12);
  EXPECT_NEAR(lat[1][0], -0.5 * lat[0][0], 1e-12);
  for (int g : {1, 2, 3, 10, 15, 16, 74}) {
    for (int d = 0; d < 100; ++d) {
      ASSERT_TRUE(filmmodule::fm_spggenlat(g, 12.0, 3.0, lat));
      const double a = lat[0][0], b = std::hypot(lat[1][0], lat[1][1]);
      EXPECT_GT(b / a, 0.1);
      EXPECT_LT(b / a, 10.0);
      // With a along x, lat[1][1] is the height of the base parallelogram, so this product is the
      // requested area whatever the angle.
      EXPECT_NEAR(a * lat[1][1], 12.0, 1e-9);
      EXPECT_EQ(lat[2], (Vec3{0, 0, 3.0}));
      // Groups 3-15 (unique axis b) need the right angle to be symmetries of the cell.
      if (g >= 3) {
        EXPECT_EQ(lat[1][0], 0.0) << g;
      } else {
        const double gamma = std::atan2(lat[1][1], lat[1][0]);
        EXPECT_GT(gamma, 20 * M_PI / 180 - 1e-6);
        EXPECT_LT(gamma, M_PI / 2 + 1e-9);
      }
    }
  }
  EXPECT_FALSE(filmmodule::fm_spggenlat(221, 16.0, 3.0, lat));  // cubic
  EXPECT_FALSE(filmmodule::fm_spggenlat(166, 16.0, 3.0, lat));  // rhombohedral axes
  EXPECT_FALSE(filmmodule::fm_spggenlat(100, 0.0, 3.0, lat));
  EXPECT_FALSE(filmmodule::fm_spggenlat(100, 16.0, 0.0, lat));
  std::array<std::array<double, 2>, 2> m{};
  // Lengths 1 and 2 at a right angle span an area of 2. Reaching 8 scales both by sqrt(8 / 2) = 2,
  // giving 2 and 4 with the ratio kept.
  filmmodule::fm_latconvert({1.0, 2.0, M_PI / 2}, 8.0, m);
  EXPECT_NEAR(m[0][0], 2.0, 1e-12);
  EXPECT_NEAR(m[1][1], 4.0, 1e-12);
  EXPECT_EQ(m[0][1], 0.0);
}

TEST(FilmSteps, OccupationAfterAReset) {
  base::seed_random(4);
  base::Array2<int> omat;
  int one = 1, two = 2;
  filmmodule::fm_spg_set_list(1, &one);
  ASSERT_TRUE(filmmodule::fm_genocmatrix(2, 1, &one, omat));
  // Group 2 has a general position of multiplicity 2 at row 0, too large for one atom, so the atom
  // has to go to a one-fold row.
  EXPECT_EQ(omat(1, 0), 1);
  filmmodule::fm_spg_set_list(1, &two);
  ASSERT_TRUE(filmmodule::fm_genocmatrix(2, 1, &two, omat));
  EXPECT_EQ(omat(0, 0), 1);
  // The expected number is 0.85 rounded to single precision and widened again. The tolerance is
  // tight enough that a plain double 0.85 would fail.
  EXPECT_NEAR(filmmodule::fm_oc_probability[1][0], 0.8500000238418579, 1e-15);
  int c42[2] = {4, 2};
  filmmodule::fm_spg_set_list(2, c42);
  ASSERT_TRUE(filmmodule::fm_genocmatrix(1, 2, c42, omat));
  EXPECT_EQ(omat(0, 0), 4);
  EXPECT_EQ(omat(0, 1), 2);
  // Group 1 has a single position, so all atoms land in row 0. The remaining rows are read up to
  // the table's capacity and must be zero, not left over from the group 2 matrices before.
  for (int k = 1; k < spgdatainfo::kMaxWyckoff; ++k) EXPECT_EQ(omat(k, 0), 0);
  // P-1 with (1, 1) after the eight special positions of species 1 ... only
  // closed single-orbit positions fit the second species: it cannot be placed.
  int c[2] = {1, 1};
  filmmodule::fm_spg_set_list(2, c);
  ASSERT_TRUE(filmmodule::fm_genocmatrix(2, 2, c, omat));
  int used = 0;
  // Neither species can fill the two-fold row 0 with one atom, so both must appear in rows 1 to 8.
  // The sum does not fix which rows are taken.
  for (int k = 1; k < 9; ++k) used += omat(k, 0) + omat(k, 1);
  EXPECT_EQ(used, 2);
}

TEST(FilmSteps, OrbitChecksIncludeOwnInPlaneImages) {
  // A single point in a cell narrower than dmin sits too close to its own image.
  const Mat3 narrow{{{1.5, 0, 0}, {0, 6, 0}, {0, 0, 3}}};
  const Vec3 p{0.2, 0.2, 0.5};
  EXPECT_FALSE(filmmodule::fm_dist_check_cry(narrow, &p, 1, 2.0));
  // Its image one thickness above does not count for the atom itself.
  const Mat3 thin{{{5, 0, 0}, {0, 5, 0}, {0, 0, 1.0}}};
  EXPECT_TRUE(filmmodule::fm_dist_check_cry(thin, &p, 1, 2.0));
  // Equal to the minimum passes.
  const Vec3 two[2] = {{0, 0, 0.5}, {0.4, 0, 0.5}};
  // 0.4 of a 5 wide cell is exactly 2.0, so the comparison must reject strictly smaller distances
  // only.
  EXPECT_TRUE(filmmodule::fm_dist_check_cry(thin, two, 2, 2.0));
}

namespace {

// Every operation of space group sg (conventional cell, centring copies
// included) is found by spglib in the thickness-high cell.
void expect_space_group(int sg, const Mat3& cell, const std::vector<Vec3>& pos, const std::vector<int>& types) {
  // The test is one-way: spglib may find more operations than the group has, since a random film
  // can happen to be more symmetric, but none of the group's may be missing. pos and types must
  // have equal length.
  const int n = static_cast<int>(pos.size());
  // spglib wants the basis vectors as columns while Mat3 keeps them as rows, hence the swapped
  // indices.
  double lattice[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) lattice[i][j] = cell[j][i];
  std::vector<double> buf(3 * n);
  for (int a = 0; a < n; ++a)
    for (int k = 0; k < 3; ++k) buf[3 * a + k] = pos[a][k];
  // An upper bound: a cell of n atoms has at most n pure translations, combined with at most 48
  // rotations. The buffers must hold all operations for the search to succeed.
  const int max_ops = 192 * n + 192;
  std::vector<int> rot(9 * max_ops);
  std::vector<double> tra(3 * max_ops);
  const int nops = spg_get_symmetry(reinterpret_cast<int(*)[3][3]>(rot.data()),
                                    reinterpret_cast<double(*)[3]>(tra.data()), max_ops, lattice,
                                    reinterpret_cast<double(*)[3]>(buf.data()), types.data(), n, 1e-3);
  // A fatal failure here leaves this helper but not the calling test, which goes on with its next
  // seed.
  ASSERT_GT(nops, 0);
  const auto& r = table()[sg - 1];
  for (int k = 0; k < r.multi[0]; ++k) {
    bool found = false;
    for (int o = 0; o < nops && !found; ++o) {
      bool same = true;
      // The table stores its rotations transposed relative to spglib's row-major output, so j and
      // i trade places.
      for (int i = 0; i < 3 && same; ++i)
        for (int j = 0; j < 3 && same; ++j) same = std::lround(r.symematrix[k][j][i]) == rot[9 * o + 3 * i + j];
      for (int i = 0; i < 3 && same; ++i) {
        const double d = r.tranmatrix[k][i] - tra[3 * o + i];
        // Translations match modulo whole cells: a difference of 0.9999 rounds to 1 and leaves
        // 0.0001, which passes.
        same = std::fabs(d - std::nearbyint(d)) < 1e-3;
      }
      found = same;
    }
    EXPECT_TRUE(found) << "group " << sg << " operation " << k;
  }
}

}  // namespace

TEST(FilmGenerators, SymmetricFilmsHoldTheirGroupBeforeOpening) {
  struct Case {
    std::vector<int> counts;
    double thickness;
  };
  int seen = 0;
  for (const Case& c : {Case{{4}, 2.0}, Case{{2, 2}, 3.0}, Case{{4, 8}, 4.0}, Case{{1, 2}, 3.5}}) {
    const int nsp = static_cast<int>(c.counts.size());
    int natom = 0;
    std::vector<int> types;
    for (int s = 0; s < nsp; ++s) {
      natom += c.counts[s];
      types.insert(types.end(), c.counts[s], s + 1);
    }
    base::Array2<double> dist(nsp, nsp, 1.3);
    for (unsigned seed = 1; seed <= 15; ++seed) {
      base::seed_random(seed);
      int sg = 0;
      base::Array2<int> omat;
      Mat3 lat{};
      // The velocities start at 1 so that the zeros checked below prove the generator wrote them.
      std::vector<Vec3> pos, v(natom, Vec3{1, 1, 1});
      ASSERT_TRUE(filmmodule::structfilmsym(nsp, c.counts.data(), natom, 5.0 * natom, c.thickness, dist, sg, omat,
                                            lat, pos, v));
      ++seen;
      ASSERT_TRUE(filmmodule::film_group(sg));
      for (const Vec3& x : v) EXPECT_EQ(x, (Vec3{0, 0, 0}));
      const double f = c.thickness < 3.0 ? 10.0 : 6.0;
      EXPECT_DOUBLE_EQ(lat[2][2], f * c.thickness);
      // Back in the thickness-high cell.
      Mat3 cell = lat;
      // The group's operations hold for a repeat equal to the thickness. A screw or glide along c,
      // for instance, would no longer map the slab onto itself once vacuum is added.
      cell[2][2] = c.thickness;
      std::vector<Vec3> inner = pos;
      for (Vec3& x : inner) {
        EXPECT_GE(x[2], 0.5 - 0.5 / f - 1e-12);
        EXPECT_LT(x[2], 0.5 + 0.5 / f);
        // Undoes the squeeze around the middle: with f = 10, z = 0.47 becomes -0.03 * 10 + 0.5 =
        // 0.2.
        x[2] = (x[2] - 0.5) * f + 0.5;
      }
      for (int i = 0; i < natom; ++i)
        for (int j = i; j < natom; ++j) {
          // Different atoms are compared with images along c included, as neighbouring slabs touch
          // before opening. An atom against itself uses z = 0 and a cell 100 high, which puts its
          // c images out of reach.
          const Vec3 pi{inner[i][0], inner[i][1], i == j ? 0.0 : inner[i][2]};
          const Vec3 pj{inner[j][0], inner[j][1], i == j ? 0.0 : inner[j][2]};
          Mat3 check = cell;
          if (i == j) check[2][2] = 100.0;  // an atom's own images count in the plane only
          EXPECT_GE(testing_support::min_image_distance(check, pi, pj, i == j), 1.3 - 1e-9);
        }
      // Orbits times multiplicity must add up to the atoms requested.
      int omat_atoms = 0;
      for (int s = 0; s < nsp; ++s)
        for (int k = 0; k < table()[sg - 1].nwyc; ++k) omat_atoms += omat(k, s) * table()[sg - 1].multi[k];
      EXPECT_EQ(omat_atoms, natom);
      expect_space_group(sg, cell, inner, types);
    }
  }
  // Four cases with 15 seeds each.
  EXPECT_EQ(seen, 60);
}

TEST(FilmGenerators, RandomFilms) {
  base::seed_random(8);
  base::Array2<double> dist(1, 1, 2.0);
  int one = 1, three = 3, two = 2;
  Mat3 lat{};
  std::vector<Vec3> pos, v;
  ASSERT_TRUE(filmmodule::structfilmrand(1, &one, 1, 10.0, 2.0, dist, lat, pos, v));
  EXPECT_EQ(lat[2][2], 20.0);
  ASSERT_TRUE(filmmodule::structfilmrand(1, &three, 3, 30.0, 3.0, dist, lat, pos, v));
  // A thickness of exactly 3 already takes the factor 6, giving 18 rather than 30.
  EXPECT_EQ(lat[2][2], 18.0);
  for (const Vec3& x : pos) {
    EXPECT_GE(x[2], 0.5 - 0.5 / 6 - 1e-12);
    EXPECT_LT(x[2], 0.5 + 0.5 / 6);
  }
  int zero_first[2] = {0, 2};
  base::Array2<double> d2(2, 2, 1.0);
  EXPECT_TRUE(filmmodule::structfilmrand(2, zero_first, 2, 10.0, 2.0, d2, lat, pos, v));
  base::Array2<double> far(1, 1, 40.0);
  // No two points in a 3 by 3 by 2 cell can stay 40 from all images of each other, so the search
  // has to give up and report failure.
  EXPECT_FALSE(filmmodule::fm_randomcoordinates(1, &two, 2, Mat3{{{3, 0, 0}, {0, 3, 0}, {0, 0, 2}}}, far, pos));
}

TEST(FilmPushApart, Cases) {
  const Mat3 lat{{{6, 0, 0}, {0, 6, 0}, {0, 0, 20}}};
  struct Case {
    std::vector<Vec3> pos;
    bool moves;
  };
  for (const Case& c : {Case{{{0.1, 0.1, 0.5}}, false}, Case{{{0.1, 0.1, 0.5}, {0.6, 0.6, 0.5}}, false},
                        Case{{{0.1, 0.1, 0.05}, {0.1, 0.1, 0.95}}, false},   // close only through the c image
                        Case{{{0.3, 0.3, 0.4}, {0.3, 0.3, 0.6}}, false},     // same point in plane, 4 A apart
                        Case{{{0.0, 0.0, 0.5}, {2.0 / 6.0, 0.0, 0.5}}, false},  // exactly dmin
                        Case{{{0.2, 0.2, 0.5}, {0.25, 0.2, 0.5}}, true}, Case{{{0.2, 0.2, 0.5}, {0.2, 0.2, 0.5}}, true}}) {
    // The seed is set before the call and again after it. If the next number drawn equals the
    // first of the sequence, adjustatomfilm consumed none.
    base::seed_random(1);
    std::vector<Vec3> pos = c.pos;
    ASSERT_TRUE(filmmodule::adjustatomfilm(static_cast<int>(pos.size()), 2.0, lat, pos));
    const double next = base::random_uniform();
    base::seed_random(1);
    const double first = base::random_uniform();
    EXPECT_EQ(pos != c.pos, c.moves);
    if (!c.moves) {
      EXPECT_EQ(next, first);  // no random number drawn
    }
    EXPECT_EQ(pos[0], c.pos[0]);            // the first atom never moves
    for (size_t a = 0; a < pos.size(); ++a) EXPECT_EQ(pos[a][2], c.pos[a][2]);
    for (size_t a = 1; a < pos.size(); ++a) {
      // The coincident pair has no direction to be pushed along, so a division by its zero
      // distance would show up here as a non-finite coordinate.
      ASSERT_TRUE(std::isfinite(pos[a][0]) && std::isfinite(pos[a][1]));
      Mat3 plane = lat;
      // Stretching c removes the images above and below. Both moving cases have equal heights, so
      // what is measured for them is the in-plane distance.
      plane[2][2] = 1000.0;
      EXPECT_GE(testing_support::min_image_distance(plane, pos[0], pos[a], false), 2.0 - 1e-9);
    }
  }
  // A cell narrower than dmin cannot be repaired.
  std::vector<Vec3> pos{{0.1, 0.1, 0.5}, {0.5, 0.5, 0.5}};
  // Moving atoms cannot help, as an atom's own image stays 1.5 away along a.
  EXPECT_FALSE(filmmodule::adjustatomfilm(2, 2.0, Mat3{{{1.5, 0, 0}, {0, 8, 0}, {0, 0, 20}}}, pos));
  // No room at all: the pushes end.
  std::vector<Vec3> crowd(12, Vec3{0.5, 0.5, 0.5});
  // All heights are equal and fixed, and points 2 apart need at least about 3.46 of area each, so
  // an area of 9 holds two of the twelve.
  EXPECT_FALSE(filmmodule::adjustatomfilm(12, 2.0, Mat3{{{3, 0, 0}, {0, 3, 0}, {0, 0, 20}}}, crowd));
}
