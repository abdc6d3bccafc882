// Layer steps: allowed groups, occupation, orbit placement, centred-to-primitive
// conversion, and the two generators checked by spglib and a distance oracle.
#include <gtest/gtest.h>
#include <spglib.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "base/random.h"
#include "layer/layermodule.h"
#include "support/periodic.h"

using base::Mat3;
using base::Vec3;

namespace {

// The occupation preferences as a run starts them: seeded outcomes then rest
// on the seed alone, not on the layers earlier tests built.
void reset_ocp() {
  for (int g = 1; g <= 17; ++g) layermodule::lm_ocp[g - 1] = planegroup::group(g).ocp;
}

}  // namespace

TEST(LayerSteps, AllowedGroupList) {
  struct Case {
    std::vector<int> counts;
    std::vector<int> allowed;
  };
  for (const Case& c : {Case{{1, 1}, {1, 2, 3, 6, 10, 11, 13, 14, 15, 16, 17}},
                        Case{{2, 2}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}}, Case{{1, 0}, {}}}) {
    layermodule::lm_spglist(2, c.counts.data());
    for (int g = 1; g <= 17; ++g) {
      const bool in = std::find(c.allowed.begin(), c.allowed.end(), g) != c.allowed.end();
      EXPECT_EQ(layermodule::dspglist[g - 1], in ? -1 : 0) << "group " << g << " counts " << c.counts[0];
    }
  }
}

TEST(LayerSteps, OccupationCases) {
  base::seed_random(3);
  base::Array2<int> omat;
  reset_ocp();
  // p1 with 3 atoms: the first pass takes one orbit and fails, the second fills the position.
  int c3 = 3;
  ASSERT_TRUE(layermodule::lm_ocmat(1, 1, &c3, omat));
  EXPECT_EQ(omat(0, 0), 3);
  // pg cannot hold a single atom.
  int c1 = 1;
  EXPECT_FALSE(layermodule::lm_ocmat(4, 1, &c1, omat));
  // p2 with (1, 1): the two fixed positions (1/2, 1/2) and (0, 1/2).
  reset_ocp();
  int c11[2] = {1, 1};
  ASSERT_TRUE(layermodule::lm_ocmat(2, 2, c11, omat));
  EXPECT_EQ(omat(1, 0), 1);
  EXPECT_EQ(omat(2, 1), 1);
  // A zero count gets an empty column; all-zero counts succeed.
  int c0[2] = {0, 0};
  EXPECT_TRUE(layermodule::lm_ocmat(11, 2, c0, omat));
  for (int v : omat.data) EXPECT_EQ(v, 0);
  // cm with 1 atom per primitive cell: 2 in the conventional cell on (0, y).
  reset_ocp();
  ASSERT_TRUE(layermodule::lm_ocmat(5, 1, &c1, omat));
  EXPECT_EQ(omat(1, 0), 1);
  EXPECT_EQ(omat(0, 0), 0);
  // Every position used: the next call starts the group afresh.
  auto& ocp = layermodule::lm_ocp[10];
  ocp.fill(0.0);
  int c8 = 8;
  ASSERT_TRUE(layermodule::lm_ocmat(11, 1, &c8, omat));
  EXPECT_EQ(ocp[0], 0.0);  // taken by the single-orbit step of a fresh group
  reset_ocp();
}

TEST(LayerSteps, DistancesIncludeOwnImagesAndFarImages) {
  const Mat3 square{{{4, 0, 0}, {0, 4, 0}, {0, 0, 10}}};
  // p4 general position at (0.1, 0.1): (0.1, 0.1) and (-0.1, -0.1) lie 1.13 apart.
  planegroup::Orbit pts;
  int m = 0;
  planegroup::orbit_images(10, {0.1, 0.1}, m, pts);
  EXPECT_FALSE(layermodule::lm_distcoords(square, pts.data(), m, pts.data(), m, 2.5));
  EXPECT_TRUE(layermodule::lm_distcoords(square, pts.data(), m, pts.data(), m, 0.79));
  // A single atom in a cell of edge 1 is too close to its own images at d_min 2.
  const Mat3 small{{{1, 0, 0}, {0, 1, 0}, {0, 0, 10}}};
  const planegroup::Vec2 p{0.3, 0.3};
  EXPECT_FALSE(layermodule::lm_distcoords(small, &p, 1, &p, 1, 2.0));
  // Skewed cell (ratio 5, 30 degrees): the nearest image of b lies outside the
  // nine neighbouring cells and is still found.
  const double g = M_PI / 6;
  const Mat3 skew{{{2, 0, 0}, {10 * std::cos(g), 10 * std::sin(g), 0}, {0, 0, 10}}};
  const planegroup::PlacedPoint placed{0, {0.0, 0.0}};
  base::Array2<double> dist(1, 1, 0.0);
  const planegroup::Vec2 q{0.8, 0.95};
  const double d = testing_support::min_image_distance(skew, {0, 0, 0}, {q[0], q[1], 0}, false, 30.0);
  dist(0, 0) = d * 1.01;
  EXPECT_FALSE(layermodule::lm_distcheck(dist, skew, 1, &placed, 0, &q, 1));
  dist(0, 0) = d * 0.99;
  EXPECT_TRUE(layermodule::lm_distcheck_atom(dist, skew, 1, &placed, 0, q));
}

TEST(LayerSteps, CentredToPrimitive) {
  Mat3 lat{{{6, 0, 0}, {0, 4, 0}, {0, 0, 10}}};
  std::vector<Vec3> tau{{0.1, 0.2, 0.5}, {0.6, 0.7, 0.5}, {0.3, 0.0, 0.4}};
  int kept = 0;
  layermodule::lm_u2p('M', lat, tau, kept);
  EXPECT_EQ(lat[0], (Vec3{3, -2, 0}));
  EXPECT_EQ(lat[1], (Vec3{3, 2, 0}));
  ASSERT_EQ(kept, 2);
  EXPECT_NEAR(tau[0][0], 0.9, 1e-12);
  EXPECT_NEAR(tau[0][1], 0.3, 1e-12);
  Mat3 p{{{5, 0, 0}, {0, 5, 0}, {0, 0, 10}}};
  std::vector<Vec3> t2{{1.2, -0.25, 0.5}, {0.3, 0.3, 0.5}};
  layermodule::lm_u2p('P', p, t2, kept);
  EXPECT_EQ(kept, 2);
  EXPECT_NEAR(t2[0][0], 0.2, 1e-12);
  EXPECT_NEAR(t2[0][1], 0.75, 1e-12);
  EXPECT_EQ(layermodule::lm_mulvm({1, 2}, {{{1, 2}, {3, 4}}}), (planegroup::Vec2{7, 10}));
}

namespace {

struct Layer {
  int spg = 0;
  Mat3 lat{};
  std::vector<Vec3> pos, work;
  std::vector<int> counts;
};

// The plane group's operations in the primitive basis of the stored cell,
// each as a 3 x 3 rotation keeping z and a translation.
void expect_group_found(int spg, const Layer& l, const std::vector<int>& types, double mid_z_per_atom[]) {
  const int n = static_cast<int>(l.pos.size());
  double lattice[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) lattice[i][j] = l.lat[j][i];
  std::vector<double> buf(3 * n);
  for (int a = 0; a < n; ++a) {
    buf[3 * a] = l.pos[a][0];
    buf[3 * a + 1] = l.pos[a][1];
    buf[3 * a + 2] = mid_z_per_atom[a];
  }
  const int max_ops = 48 * n + 48;
  std::vector<int> rot(9 * max_ops);
  std::vector<double> tra(3 * max_ops);
  const int nops = spg_get_symmetry(reinterpret_cast<int(*)[3][3]>(rot.data()),
                                    reinterpret_cast<double(*)[3]>(tra.data()), max_ops, lattice,
                                    reinterpret_cast<double(*)[3]>(buf.data()), types.data(), n, 1e-4);
  ASSERT_GT(nops, 0);
  const auto& r = planegroup::group(spg);
  const bool centred = r.centring == 'M';
  // Conventional (x, y) -> primitive (x - y, x + y).
  const int M[2][2] = {{1, -1}, {1, 1}};
  const double Minv[2][2] = {{0.5, 0.5}, {-0.5, 0.5}};
  for (int k = 0; k < r.multi[0]; ++k) {
    double W[2][2], t[2];
    for (int i = 0; i < 2; ++i) {
      t[i] = r.tranmatrix[k][i];
      for (int j = 0; j < 2; ++j) W[i][j] = r.symematrix[k][j][i];
    }
    double Wp[2][2] = {{W[0][0], W[0][1]}, {W[1][0], W[1][1]}}, tp[2] = {t[0], t[1]};
    if (centred) {
      for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
          Wp[i][j] = 0;
          for (int a = 0; a < 2; ++a)
            for (int b = 0; b < 2; ++b) Wp[i][j] += M[i][a] * W[a][b] * Minv[b][j];
        }
      for (int i = 0; i < 2; ++i) tp[i] = M[i][0] * t[0] + M[i][1] * t[1];
    }
    bool found = false;
    for (int o = 0; o < nops && !found; ++o) {
      const int* R = &rot[9 * o];
      if (R[8] != 1 || R[2] != 0 || R[5] != 0 || R[6] != 0 || R[7] != 0) continue;
      bool same = true;
      for (int i = 0; i < 2 && same; ++i)
        for (int j = 0; j < 2 && same; ++j) same = std::lround(Wp[i][j]) == R[3 * i + j];
      for (int i = 0; i < 3 && same; ++i) {
        const double d = (i < 2 ? tp[i] : 0.0) - tra[3 * o + i];
        same = std::fabs(d - std::nearbyint(d)) < 1e-6;
      }
      found = same;
    }
    EXPECT_TRUE(found) << "plane group " << spg << " operation " << k;
  }
}

}  // namespace

// Seeded generation over stacks and buckling: composition, order, heights,
// distances over all images, and every operation of the stored plane group
// found by spglib with each layer flattened to its mid-plane.
TEST(LayerGenerators, SymmetricStacksHoldTheirGroup) {
  reset_ocp();
  struct Case {
    int nlayers;
    double delta_z;
    std::vector<std::vector<int>> counts;  // [layer][species]
  };
  std::set<int> groups_seen;
  for (const Case& c : {Case{1, 0.0, {{2}}}, Case{1, 0.3, {{2, 2}}}, Case{2, 0.3, {{2, 0}, {1, 3}}},
                        Case{3, 0.0, {{4}, {2}, {1}}}}) {
    const int nsp = static_cast<int>(c.counts[0].size());
    base::Array2<int> lt(nsp, c.nlayers, 0);
    int natom = 0;
    for (int l = 0; l < c.nlayers; ++l)
      for (int s = 0; s < nsp; ++s) {
        lt(s, l) = c.counts[l][s];
        natom += c.counts[l][s];
      }
    base::Array2<double> dist(nsp, nsp, 1.2);
    const double gap = 5.0, vac = 8.0, area = 6.0 * natom;
    for (unsigned seed = 1; seed <= 40; ++seed) {
      base::seed_random(seed);
      Layer l;
      ASSERT_TRUE(layermodule::struct2dsym(nsp, natom, c.nlayers, lt, gap, vac, c.delta_z, area, dist, l.counts,
                                           l.spg, l.lat, l.pos, l.work));
      groups_seen.insert(l.spg);
      ASSERT_EQ(static_cast<int>(l.pos.size()), natom);
      ASSERT_EQ(static_cast<int>(l.work.size()), natom);
      EXPECT_NEAR(std::fabs(l.lat[0][0] * l.lat[1][1] - l.lat[0][1] * l.lat[1][0]), area, 1e-8);
      EXPECT_NEAR(l.lat[2][2], vac + (c.nlayers - 1) * gap, 1e-12);
      // Order: species, then layer; heights on the layer's two sheets.
      std::vector<int> types;
      std::vector<double> mid(natom);
      int a = 0;
      for (int s = 0; s < nsp; ++s) {
        int total = 0;
        for (int ll = 0; ll < c.nlayers; ++ll) total += lt(s, ll);
        EXPECT_EQ(l.counts[s], total * planegroup::group(l.spg).nlattice_points);
        for (int ll = 0; ll < c.nlayers; ++ll)
          for (int k = 0; k < lt(s, ll); ++k, ++a) {
            double up = 0, down = 0;
            layermodule::sheet_heights(ll, c.nlayers, gap, vac, c.delta_z, up, down);
            EXPECT_TRUE(std::fabs(l.pos[a][2] - up) < 1e-12 || std::fabs(l.pos[a][2] - down) < 1e-12);
            mid[a] = 0.5 * (up + down);
            types.push_back(1 + s + 10 * ll);  // layers kept apart by type
          }
      }
      for (int i = 0; i < natom; ++i)
        for (int j = i; j < natom; ++j)
          EXPECT_GE(testing_support::min_image_distance(l.lat, l.pos[i], l.pos[j], i == j), 1.2 - 1e-9);
      expect_group_found(l.spg, l, types, mid.data());
    }
  }
  EXPECT_GE(groups_seen.size(), 8u);
}

// One atom and its centring copy share a sheet: a buckled c2mm or cm layer
// keeps every atom of every species.
TEST(LayerGenerators, CentredGroupsKeepEverySpeciesWhenBuckled) {
  reset_ocp();
  int centred = 0;
  for (unsigned seed = 1; seed <= 300 && centred < 10; ++seed) {
    base::seed_random(seed);
    base::Array2<int> lt(2, 1, 0);
    lt(0, 0) = 2;
    lt(1, 0) = 2;
    base::Array2<double> dist(2, 2, 1.0);
    Layer l;
    ASSERT_TRUE(layermodule::struct2dsym(2, 4, 1, lt, 5.0, 10.0, 0.5, 14.0, dist, l.counts, l.spg, l.lat, l.pos, l.work));
    if (l.spg != 5 && l.spg != 9) continue;
    ++centred;
    ASSERT_EQ(l.pos.size(), 4u);
    EXPECT_NEAR(std::fabs(l.lat[0][0] * l.lat[1][1] - l.lat[0][1] * l.lat[1][0]), 14.0, 1e-8);
    // Four distinct atoms in the plane: a centring copy left behind on the
    // other sheet would repeat an atom's (x, y) and push a later species out.
    for (int i = 0; i < 4; ++i)
      for (int j = i + 1; j < 4; ++j) {
        const Vec3 pi{l.pos[i][0], l.pos[i][1], 0}, pj{l.pos[j][0], l.pos[j][1], 0};
        EXPECT_GT(testing_support::min_image_distance(l.lat, pi, pj, false), 0.99);
      }
    EXPECT_EQ(l.counts, (std::vector<int>{4, 4}));
  }
  EXPECT_EQ(centred, 10);
}

TEST(LayerGenerators, RandomLayers) {
  reset_ocp();
  base::Array2<int> lt(1, 2, 0);
  lt(0, 0) = 3;
  lt(0, 1) = 3;
  base::Array2<double> dist(1, 1, 1.5);
  for (unsigned seed = 1; seed <= 20; ++seed) {
    base::seed_random(seed);
    Layer l;
    ASSERT_TRUE(layermodule::struct2drand(1, 6, 2, lt, 4.0, 10.0, 0.01, 20.0, dist, l.counts, l.lat, l.pos, l.work));
    EXPECT_EQ(l.counts[0], 6);
    const double a = std::hypot(l.lat[0][0], l.lat[0][1]), b = std::hypot(l.lat[1][0], l.lat[1][1]);
    const double gamma = std::acos(l.lat[1][0] / b);
    EXPECT_GT(gamma, 0.52 - 1e-6);
    EXPECT_LT(gamma, 2.62 + 1e-6);
    EXPECT_GE(b / a, 0.2 - 1e-7);
    EXPECT_LE(b / a, 5.0);
    // Within a layer (same sheet pair) atoms keep the distance in the plane.
    for (int i = 0; i < 6; ++i)
      for (int j = i; j < 6; ++j)
        if ((i < 3) == (j < 3)) {
          const Vec3 pi{l.pos[i][0], l.pos[i][1], 0}, pj{l.pos[j][0], l.pos[j][1], 0};
          EXPECT_GE(testing_support::min_image_distance(l.lat, pi, pj, i == j), 1.5 - 1e-9);
        }
  }
  // Two atoms that cannot fit: the call gives up.
  base::Array2<int> two(1, 1, 2);
  base::Array2<double> far(1, 1, 50.0);
  Layer l;
  EXPECT_FALSE(layermodule::struct2drand(1, 2, 1, two, 5.0, 5.0, 0.0, 10.0, far, l.counts, l.lat, l.pos, l.work));
  EXPECT_FALSE(layermodule::struct2dsym(1, 2, 1, two, 5.0, 5.0, 0.0, 10.0, far, l.counts, l.spg, l.lat, l.pos, l.work));
  EXPECT_TRUE(l.pos.empty());
}

// Layers built in a run vary their occupations from one to the next through
// the preferences the occupation lowers, but those preferences are the layer
// generator's own: the plane-group table that the adsorbate and slab
// generators read stays as it was.
TEST(LayerGenerators, LeaveThePlaneGroupTableAsItWas) {
  base::Array2<int> lt(2, 1, 0);
  lt(0, 0) = 2;
  lt(1, 0) = 2;
  base::Array2<double> dist(2, 2, 1.0);
  reset_ocp();
  const auto start = layermodule::lm_ocp;
  for (unsigned seed = 1; seed <= 5; ++seed) {
    base::seed_random(seed);
    Layer l;
    ASSERT_TRUE(layermodule::struct2dsym(2, 4, 1, lt, 5.0, 10.0, 0.0, 14.0, dist, l.counts, l.spg, l.lat, l.pos, l.work));
  }
  for (int g = 1; g <= 17; ++g)
    for (int k = 0; k < planegroup::group(g).nwyc; ++k)
      EXPECT_EQ(planegroup::group(g).ocp[k], 1.0) << "plane group " << g << " position " << k;
  EXPECT_NE(layermodule::lm_ocp, start) << "the layers changed no preference of the run";
}
